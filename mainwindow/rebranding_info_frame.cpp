/*
 * Builds a fixed-size strip with a logo panel on the left and a column of four contact labels on
 * the right. The constructor does all the work and puts no contact text or logo image in itself;
 * the widgets stay reachable through public members so that other code can fill them. It ends by
 * placing the strip in the parent's layout and running the language pass.
 */
#include "mainwindow/rebranding_info_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "mainwindow/dialogs/styled_dialog.h"

// AOwner serves as the parent widget only when Parent is null. The strip then joins no layout,
// because the insertion at the end looks at Parent alone.
TFrameRebrandingInfo::TFrameRebrandingInfo(QWidget* AOwner, QWidget* Parent) : QWidget(Parent ? Parent : AOwner) {
  setObjectName(QStringLiteral("FR_InfoRebranding"));
  setFixedSize(426, 160);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 20, 0, 0);
  scGPPanel_ImagePanel = new QWidget(this);
  scGPPanel_ImagePanel->setObjectName(QStringLiteral("scGPPanel_ImagePanel"));
  scGPPanel_ImagePanel->setFixedSize(70, 110);
  auto* image = new QVBoxLayout(scGPPanel_ImagePanel);
  Image_LogoFrame = new QLabel(scGPPanel_ImagePanel);
  Image_LogoFrame->setObjectName(QStringLiteral("Image_LogoFrame"));
  image->addWidget(Image_LogoFrame);
  scGPPanel_InfoPanel = new QWidget(this);
  scGPPanel_InfoPanel->setObjectName(QStringLiteral("scGPPanel_InfoPanel"));
  auto* info = new QVBoxLayout(scGPPanel_InfoPanel);
  info->setSpacing(0);
  auto makeLabel = [this](const char* name, int height, int pixelSize, bool bold) {
    auto* l = new QLabel(scGPPanel_InfoPanel);
    l->setObjectName(QString::fromLatin1(name));
    l->setFixedHeight(height);
    QFont f = l->font();
    f.setFamily(QString::fromLatin1(kDialogFontName));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    return l;
  };
  scGPLabel_Factory = makeLabel("scGPLabel_Factory", 25, 19, true);
  scGPLabel_Website = makeLabel("scGPLabel_Website", 18, 12, false);
  scGPLabel_Mail = makeLabel("scGPLabel_Mail", 18, 12, false);
  scGPLabel_Phone = makeLabel("scGPLabel_Phone", 18, 12, false);
  for (QLabel* l : {scGPLabel_Factory, scGPLabel_Website, scGPLabel_Mail, scGPLabel_Phone}) info->addWidget(l);
  // The labels need 25 + 3 * 18 = 79 pixels, less than the panel's height, so the stretch takes
  // the rest and keeps them together at the top.
  info->addStretch(1);
  layout->addWidget(scGPPanel_ImagePanel);
  layout->addWidget(scGPPanel_InfoPanel, 1);
  if (Parent && Parent->layout()) Parent->layout()->addWidget(this);
  LF_LoadFormLanguage(this, true);
}
