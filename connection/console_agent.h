#pragma once
// The console agent's part of the main window: the remote-access state it reads from the "CH"
// section of "mrch.ini" (and the same values in the user database), and the call that tells the
// agent to read it. Both callers (the connection-state job once connected, the window's close)
// go through here, and only while the agent's service "MorvaneCAsvc" is installed and running.

#include <QString>
#include <QUrl>

// The agent's service is installed and running.
bool GF_ConsoleAgentRunning();

// Writes the nine values of the "CH" section (CHCO = "1" when connected, else "0") into the
// program-data folder's "mrch.ini" and into the user database. Throws when the file cannot be
// written; the caller logs it and still calls the agent.
void GF_WriteConsoleAgentState(bool connected);

// The address of the agent's service: "http://127.0.0.1:9600/MorvaneHS/service/", or the
// [ConsoleAgent] URL of the override file "SConf.ini" when that names another port of the
// loopback address (an installation or a test with an agent of its own). Any other address is
// not taken: the state never leaves this computer.
QUrl GF_ConsoleAgentUrl();

// Starts one self-freeing call of the agent (nobody waits for it); true when it was started.
bool GF_CallConsoleAgent();

// The call of a program that is about to end: the same call, waited for at most limitMs while
// the caller's events are dispatched, so the process does not end (and tear its libraries
// down) under a call still on the wire. A call still running after the limit is left to end
// on its own. True when the agent answered.
bool GF_CallConsoleAgentBeforeExit(int limitMs);
