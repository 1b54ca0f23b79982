/*
 * Switches the children of a container on or off together, gives edit fields a background to
 * match, and mixes random tints. The public routine lowers the skip list once and starts at depth
 * 0; colourControls then calls itself for the panels it may enter.
 */
#include "foundation/notification_helpers.h"

// Colouring of edit controls and tints: the widget side of the notification helpers.

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>

namespace {

bool isEditField(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

// From the top container, plain panels are entered one level deep. A group box passes recursive as
// true, so a plain panel directly inside it is entered at any depth.
void colourControls(QWidget* container, bool enabled, const QString& skipLower, bool clearCheckBoxes, int depth,
                    bool recursive) {
  const QColor colour = container->palette().color(enabled ? QPalette::Active : QPalette::Disabled,
                                                   enabled ? QPalette::Base : QPalette::Button);
  const QList<QWidget*> children = container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    const QString name = child->objectName().toLower();
    // An empty name is contained in every string, so without its test all unnamed children would
    // be skipped.
    if (!skipLower.isEmpty() && !name.isEmpty() && skipLower.contains(name)) continue;
    // Must come before the QFrame test, since QTextEdit and QPlainTextEdit are frames too.
    if (isEditField(child)) {
      QPalette palette = child->palette();
      palette.setColor(QPalette::Base, colour);
      child->setPalette(palette);
    } else if (auto* box = qobject_cast<QCheckBox*>(child)) {
      if (clearCheckBoxes && !enabled) box->setChecked(false);
    } else if (qobject_cast<QGroupBox*>(child)) {
      // Group panels are walked all the way down.
      colourControls(child, enabled, skipLower, clearCheckBoxes, depth + 1, true);
    } else if (qobject_cast<QFrame*>(child) || child->metaObject() == &QWidget::staticMetaObject) {
      // Plain panels: their own controls are treated, panels inside them are not entered.
      if (recursive || depth == 0) colourControls(child, enabled, skipLower, clearCheckBoxes, depth + 1, false);
    }
    // Also reached for panels that were not entered: Qt disables their contents with them, but the
    // colours inside stay.
    child->setEnabled(enabled);
  }
}

}  // namespace

void GF_SetEditControlsColor(QWidget* Container, bool Enabled, const QString& SkipNames, bool ClearCheckBoxes) {
  if (!Container) return;
  colourControls(Container, Enabled, SkipNames.toLower(), ClearCheckBoxes, 0, false);
}

QColor GF_RandomTintColor(const QColor& Colour) {
  // Averages the component with a random 0 to 149: 200 becomes 100 to 174, and 255 at most 202, so
  // the result stays a valid colour value.
  auto tint = [](int component) { return (component + int(QRandomGenerator::global()->bounded(150))) / 2; };
  return QColor(tint(Colour.red()), tint(Colour.green()), tint(Colour.blue()), Colour.alpha());
}
