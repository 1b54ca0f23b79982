#pragma once
// The credential dialog behind WF_LogonUser: a modal window on the GUI thread with a user
// name and a hidden password field.

#include <QString>

// 0 with the typed name and password; 1223 when the user cancelled, 87 when no window can be
// shown (no widget application, or not on its thread).
int WF_LogonDialog(const QString& Caption, const QString& Message, QString& name, QString& password);
