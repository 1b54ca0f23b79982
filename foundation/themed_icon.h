#pragma once
// Images of buttons. Every image is asked for by its freedesktop icon name ("go-up",
// "window-close"): the desktop's icon theme draws it when it has it (Adwaita is the theme
// we fall back on when the desktop names none), and our own drawing of the same name,
// carried in the program, draws it where no theme is installed, so no button is ever left
// with a bare letter or an empty face.
//
// Thread: the user-interface thread (icons are GUI objects).

#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

class QAbstractButton;

// The icon of a name: the theme's, else our own drawing; a null icon (and a log line) only
// for a name we carry no drawing of.
QIcon themedIcon(const QString& name);

// Whether our own set holds a drawing of the name.
bool hasBundledIcon(const QString& name);

// The icon in one colour (the recording button turns red while it records).
QIcon tintedIcon(const QIcon& icon, const QColor& colour, const QSize& size);

// Puts the image of iconName on the button with the hint as tooltip (when given). The
// caption is dropped unless keepCaption, so a toolbar button is an image and a tooltip.
void setButtonImage(QAbstractButton* button, const QString& iconName, const QString& hint = {},
                    bool keepCaption = false);
