#pragma once
// TToggleSwitch: the on/off switch of the options page. A check box drawn as a switch, so its
// state, its signals and its translation work as for any check box.

#include <QCheckBox>

class TToggleSwitch : public QCheckBox {
 public:
  TToggleSwitch(const QString& objectName, const QString& text, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};
