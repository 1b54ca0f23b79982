#pragma once
// What a program with windows adds to the foundation, installed once at its start: the
// credential dialog behind WF_LogonUser and the Qt desktop calls (clipboard text, tray
// balloon) behind the platform layer. A program without windows leaves them out, and those
// calls then report that they cannot be done.

void installFoundationGuiServices();
