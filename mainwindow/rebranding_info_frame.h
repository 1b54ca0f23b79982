#pragma once
// TFrameRebrandingInfo: the partner's contact details on the main window of a rebranded build
// (company name, web site, e-mail, telephone and, with the custom icon, its logo).

#include <QWidget>

class QLabel;

class TFrameRebrandingInfo : public QWidget {
 public:
  TFrameRebrandingInfo(QWidget* AOwner, QWidget* Parent);

  QWidget* scGPPanel_ImagePanel = nullptr;
  QLabel* Image_LogoFrame = nullptr;
  QWidget* scGPPanel_InfoPanel = nullptr;
  QLabel* scGPLabel_Factory = nullptr;
  QLabel* scGPLabel_Website = nullptr;
  QLabel* scGPLabel_Mail = nullptr;
  QLabel* scGPLabel_Phone = nullptr;
};
