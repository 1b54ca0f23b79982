// The widgets of the main window: built in code, each named as the language files and the
// rest of the program know it; and their wiring.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "mainwindow/address_book_page.h"
#include "mainwindow/dialogs/styled_dialog.h"
#include "mainwindow/operator_login.h"
#include "mainwindow/password_pair.h"
#include "mainwindow/primary_form.h"
#include "mainwindow/service_pipe_client.h"
#include "mainwindow/toggle_switch.h"

namespace {

// Makes a push button and gives it an object name, the key by which the style sheet's # rules and
// name lookups find it, so a changed name loses its styling without an error. The button gets its
// parent here but no place in a layout; the caller adds it to one.
QPushButton* button(QWidget* parent, const char* name, const QString& text, bool primary = false) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  // The rule QPushButton[primary="true"] in kStyleSheet matches this dynamic property. It is set
  // before the button is first shown, so Qt sees it when it first styles the widget. Setting it
  // later on a visible button would need the style to be polished again.
  if (primary) b->setProperty("primary", true);
  return b;
}

// Wrapping is on by default so that long or translated sentences break instead of widening the
// window. Callers that need a single line, such as fieldLabel and the title in the top bar, switch
// it off afterwards.
QLabel* label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  return l;
}

// The caption of a form row: on one line, since a form gives its captions only the width of
// the longest word when they may wrap.
QLabel* fieldLabel(QWidget* parent, const char* name, const QString& text) {
  QLabel* l = label(parent, name, text);
  l->setWordWrap(false);
  return l;
}

// With no placeholder given, the property is left untouched and rememberDesignTexts records an
// empty string for it. The echo mode stays at Qt's default too, so the password field of the home
// page sets its own.
QLineEdit* edit(QWidget* parent, const char* name, const QString& placeholder = {}) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
  return e;
}

// The switch takes its object name through the constructor, so unlike the other helpers there is
// no setObjectName here. connectHandlers uses QAbstractButton::toggled on these switches, which
// requires TToggleSwitch to stay derived from QAbstractButton.
TToggleSwitch* toggle(QWidget* parent, const char* name, const QString& text) {
  return new TToggleSwitch(QString::fromLatin1(name), text, parent);
}

QCheckBox* check(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// The page has no parent yet, so nothing owns it until the caller puts it into a QStackedWidget
// or, through scrolled, into a QScrollArea. Until that happens findChildren on the form does not
// reach it or its children either.
QWidget* page(const char* name) {
  auto* w = new QWidget();
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// A titled group of the options page.
QGroupBox* group(QWidget* parent, const char* name, const QString& title) {
  // The box comes without a layout. The caller must install one on it before adding rows, since a
  // child that is merely parented to the box would sit unplaced in its corner.
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(QString::fromLatin1(name));
  return g;
}

// Starts hidden and is later handed to a TPasswordPair together with the two fields it speaks of.
// The red is set on the label itself, so it does not depend on a # rule for each of the different
// object names.
QLabel* notMatchLabel(QWidget* parent, const char* name) {
  QLabel* l = label(parent, name, QStringLiteral("Passwords do not match"));
  l->setStyleSheet(QStringLiteral("color: #F4430C;"));
  l->setVisible(false);
  return l;
}

// A scroll area whose content widget carries the page's name.
QScrollArea* scrolled(QWidget* content) {
  // The content must already have its object name, because the area's name is derived from it:
  // Page_General gives Page_General_Scroll. The area takes ownership of the content, and the stack
  // that receives the area owns both. What sits in the options stack is therefore this wrapper,
  // not the page: to make a page current, use the area around it, since the page itself is no
  // direct member of the stack.
  auto* area = new QScrollArea();
  area->setObjectName(content->objectName() + QStringLiteral("_Scroll"));
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

// Rules that begin with # match object names, so they depend on the strings given to the helpers
// and to setObjectName; a mismatch is ignored silently. QScrollArea > QWidget > QWidget means
// area, viewport, content, which paints the content of scrolled pages white. QGroupBox sets bold
// for its title, and the later QGroupBox QWidget rule takes the bold off the controls inside.
const char* kStyleSheet = R"(
#PrimaryForm { background: white; }
#scGPPanel_MainBackround { background: white; }
#scGPPanel_TopBar { background: #20262e; }
#scGPPanel_TopBar QPushButton { color: #e8e8e8; background: transparent; border: none; padding: 6px 10px; }
#scGPPanel_TopBar QPushButton:checked { color: white; border-bottom: 3px solid #F4430C; }
#scGPPanel_TopBar QPushButton:hover { color: white; }
#scGPLabelLab_AppTitle { color: white; font-weight: bold; font-size: 15px; }
QPushButton[primary="true"] { background: #F4430C; color: white; border: none; border-radius: 3px; padding: 6px 16px; }
QPushButton[primary="true"]:disabled { background: #f0a58d; }
#Lab_IDRemote { font-size: 26px; font-weight: bold; color: #20262e; }
#Lab_PasswordRemote { font-size: 20px; color: #20262e; }
#scGPLabel_WrongIdFormat { color: #F4430C; }
#scGPLabel_NotValidIDIP { color: #F4430C; }
#scGPPanel_OptionsMenu QPushButton { text-align: left; border: none; padding: 8px 12px; }
#scGPPanel_OptionsMenu QPushButton:checked { background: #f3f3f3; border-left: 3px solid #F4430C; }
#pnlThreadBar { background: #eeeeee; }
QScrollArea { background: white; border: none; }
QScrollArea > QWidget > QWidget { background: white; }
QGroupBox { font-weight: bold; border: 1px solid #e2e2e2; border-radius: 4px; margin-top: 14px; padding: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QGroupBox QWidget { font-weight: normal; }
#scGPPanel_OptionsMenu { background: #fafafa; }
)";

}  // namespace

// Creates the widget tree from the outside in: frame, top bar, busy bar, page stack, pages, menus.
// The build methods it calls use PGV_Main, and connectHandlers and rememberDesignTexts use the
// members filled here, so this has to finish before either of those runs. It is meant for one run
// per form: a second would try to install another layout and would overwrite the members.
void TPrimaryForm::BuildUi() {
  setObjectName(QStringLiteral("PrimaryForm"));
  // Set on the form itself, so it reaches all descendants, including pages that are created
  // without a parent and join the tree only when a stack takes them.
  setStyleSheet(QString::fromLatin1(kStyleSheet));
  // Qt paints a style sheet background on a class derived from QWidget only if this attribute is
  // set or the class draws it in its own paintEvent. The #PrimaryForm background rule relies on
  // it.
  setAttribute(Qt::WA_StyledBackground, true);
  resize(980, 640);
  setMinimumSize(720, 520);

  auto* root = new QVBoxLayout(this);
  // No margins and no spacing here or in the inner layout, so that the dark top bar touches the
  // window edges and the busy bar lies directly beneath it. The pages bring their own margins.
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  scGPPanel_MainBackround = new QWidget(this);
  scGPPanel_MainBackround->setObjectName(QStringLiteral("scGPPanel_MainBackround"));
  root->addWidget(scGPPanel_MainBackround);
  auto* main = new QVBoxLayout(scGPPanel_MainBackround);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  // ---- top bar ----
  scGPPanel_TopBar = new QWidget(scGPPanel_MainBackround);
  scGPPanel_TopBar->setObjectName(QStringLiteral("scGPPanel_TopBar"));
  scGPPanel_TopBar->setAttribute(Qt::WA_StyledBackground, true);
  auto* top = new QHBoxLayout(scGPPanel_TopBar);
  top->setContentsMargins(8, 4, 8, 4);
  scGPPanel_LogoSxTopContainer = new QWidget(scGPPanel_TopBar);
  scGPPanel_LogoSxTopContainer->setObjectName(QStringLiteral("scGPPanel_LogoSxTopContainer"));
  auto* logo = new QHBoxLayout(scGPPanel_LogoSxTopContainer);
  logo->setContentsMargins(0, 0, 0, 0);
  imgCaptionIcon = label(scGPPanel_LogoSxTopContainer, "imgCaptionIcon", QString());
  imgCaptionIcon->setFixedSize(20, 20);
  logo->addWidget(imgCaptionIcon);
  scGPLabelLab_AppTitle = label(scGPPanel_LogoSxTopContainer, "scGPLabelLab_AppTitle", QString());
  // The title stays on one line, and the Minimum policy below turns its size hint into its least
  // width. Together they keep the bar from squeezing or folding the title when the window gets
  // narrow; the buttons and the stretch give way first.
  scGPLabelLab_AppTitle->setWordWrap(false);
  scGPLabelLab_AppTitle->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  logo->addWidget(scGPLabelLab_AppTitle);
  top->addWidget(scGPPanel_LogoSxTopContainer);
  top->addStretch(1);
  scGPCharGlyphButton_ControlloRemoto = button(scGPPanel_TopBar, "scGPCharGlyphButton_ControlloRemoto", "Remote control");
  scGPCharGlyphButton_AddressBook = button(scGPPanel_TopBar, "scGPCharGlyphButton_AddressBook", "Address book");
  scGPCharGlyphButton_History = button(scGPPanel_TopBar, "scGPCharGlyphButton_History", "History");
  scGPCharGlyphButton_AdminArea = button(scGPPanel_TopBar, "scGPCharGlyphButton_AdminArea", "Administrative area");
  scGPCharGlyphButton_MakeInvite = button(scGPPanel_TopBar, "scGPCharGlyphButton_MakeInvite", "Invite");
  scGPCharGlyphButton_BadgeInvite = button(scGPPanel_TopBar, "scGPCharGlyphButton_BadgeInvite", QStringLiteral("0"));
  scGPCharGlyphButton_BadgeInvite->setVisible(false);  // shown by the invitations' badge when any arrive
  scGPCharGlyphButton_Options = button(scGPPanel_TopBar, "scGPCharGlyphButton_Options", "Settings");
  scGPButton_Elevate = button(scGPPanel_TopBar, "scGPButton_Elevate", "Run as an administrator");
  // Only the buttons that stand for a page are checkable. Auto-exclusive buttons with the same
  // parent behave like radio buttons: checking History unchecks Address book, and a click on the
  // checked one leaves it checked. The administrative area, invitation and elevation buttons stay
  // out, so pressing them does not move the underline of the current page. None is checked here.
  for (QPushButton* b : {scGPCharGlyphButton_ControlloRemoto, scGPCharGlyphButton_AddressBook,
                         scGPCharGlyphButton_History, scGPCharGlyphButton_Options}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
  }
  // The order of this list is the order from left to right, whatever the order of creation above.
  // The hidden badge takes no room in the layout, so its neighbours close up until it is shown.
  for (QPushButton* b : {scGPCharGlyphButton_ControlloRemoto, scGPCharGlyphButton_AddressBook,
                         scGPCharGlyphButton_History, scGPCharGlyphButton_AdminArea, scGPCharGlyphButton_MakeInvite,
                         scGPCharGlyphButton_BadgeInvite, scGPCharGlyphButton_Options, scGPButton_Elevate})
    top->addWidget(b);
  main->addWidget(scGPPanel_TopBar);

  // ---- busy bar ----
  scGPPanelContainerThreadBar = new QWidget(scGPPanel_MainBackround);
  scGPPanelContainerThreadBar->setObjectName(QStringLiteral("scGPPanelContainerThreadBar"));
  // The container keeps its 4 pixels in the layout at all times, and only the coloured
  // pnlThreadBar inside it is shown or hidden. Hiding the container instead would make the pages
  // jump by those 4 pixels.
  scGPPanelContainerThreadBar->setFixedHeight(4);
  auto* barLayout = new QHBoxLayout(scGPPanelContainerThreadBar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  pnlThreadBar = new QWidget(scGPPanelContainerThreadBar);
  pnlThreadBar->setObjectName(QStringLiteral("pnlThreadBar"));
  pnlThreadBar->setAttribute(Qt::WA_StyledBackground, true);
  pnlThreadBar->setVisible(false);
  barLayout->addWidget(pnlThreadBar);
  main->addWidget(scGPPanelContainerThreadBar);
  // The progress message lies over the top of the pages instead of taking a row of the
  // layout: a row that came and went moved every field below it while the user aimed at one.
  // Clicks go through it to the field underneath.
  pnlProgressMsg = label(scGPPanel_MainBackround, "pnlProgressMsg", QString());
  pnlProgressMsg->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  // Being in no layout, the message gets neither position nor size here; the code that shows it
  // has to set both. It must also be raised, because PGV_Main is created after it under the same
  // parent and so is stacked above it.
  pnlProgressMsg->setVisible(false);

  // ---- pages ----
  PGV_Main = new QStackedWidget(scGPPanel_MainBackround);
  PGV_Main->setObjectName(QStringLiteral("PGV_Main"));
  // The stretch of 1 gives the stack the height left over by the two bars, which have none.
  main->addWidget(PGV_Main, 1);
  // Each of these methods appends its own page to PGV_Main, so the order of calls fixes the
  // indexes: home 0, address book 1, history 2, options 3, and the control actions below 4. A
  // QStackedWidget makes the first widget it receives the current one, so the home page is what
  // shows at first.
  buildHomePage();
  buildAddressBookPage();
  buildHistoryPage();
  buildOptionsPage();
  Page_ControlActions = page("Page_ControlActions");
  auto* actions = new QVBoxLayout(Page_ControlActions);
  actions->addWidget(label(Page_ControlActions, "scGPLabel_ControlActions", "Control actions"));
  actions->addStretch(1);
  PGV_Main->addWidget(Page_ControlActions);

  // ---- menus ----
  PopListControl = new QMenu(this);
  // The menus are children of the form and their actions are children of the menus, so
  // findChildren in rememberDesignTexts reaches the actions and records their captions along with
  // those of the widgets.
  PopListControl->setObjectName(QStringLiteral("PopListControl"));
  Chat1 = PopListControl->addAction(QStringLiteral("Open Chat"));
  Chat1->setObjectName(QStringLiteral("Chat1"));
  PopListControl->addSeparator();
  CloseConnection1 = PopListControl->addAction(QStringLiteral("Close Connection"));
  CloseConnection1->setObjectName(QStringLiteral("CloseConnection1"));
  PopupMenu_AccountAction = new QMenu(this);
  PopupMenu_AccountAction->setObjectName(QStringLiteral("PopupMenu_AccountAction"));
  SignOut_Menu = PopupMenu_AccountAction->addAction(QStringLiteral("Sign out"));
  SignOut_Menu->setObjectName(QStringLiteral("SignOut_Menu"));

  CPipeToService_ = new TServicePipeClient(this);
}

// Lays the page out as two columns with a stretch of 1 each, so they share the width evenly as far
// as their minimum widths allow. The rows are plain layouts without a parent until addLayout
// attaches them; their widgets already belong to the column.
void TPrimaryForm::buildHomePage() {
  Page_Home = page("Page_Home");
  auto* layout = new QHBoxLayout(Page_Home);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(24);

  // Left: this computer.
  auto* left = new QWidget(Page_Home);
  left->setObjectName(QStringLiteral("scGPPanel_AllowRemoteControl"));
  auto* l = new QVBoxLayout(left);
  l->addWidget(label(left, "scGPLabel_AllowRemoteControl", "Allow remote control"));
  l->addWidget(label(left, "scGPLabel_YourID", "Your ID"));
  // Empty until the program supplies the ID. The name is on the run-time list of
  // restoreDesignTexts, because otherwise going back to the design texts would blank the ID. The
  // same goes for the password and the connection state below.
  Lab_IDRemote = label(left, "Lab_IDRemote", QString());
  Lab_IDRemote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* idRow = new QHBoxLayout();
  idRow->addWidget(Lab_IDRemote, 1);
  scGPCharGlyphButton_CopyId = button(left, "scGPCharGlyphButton_CopyId", QStringLiteral("Copy"));
  idRow->addWidget(scGPCharGlyphButton_CopyId);
  l->addLayout(idRow);
  l->addWidget(label(left, "scGPLabel_Password", "Password"));
  auto* passwordRow = new QHBoxLayout();
  Lab_PasswordRemote = label(left, "Lab_PasswordRemote", QString());
  Lab_PasswordRemote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The caption is a single arrow character that needs no translation; the words are in the
  // tooltip, which rememberDesignTexts records separately. The fixed width keeps the button small
  // beside the password label, which takes the rest of the row.
  scGPCharGlyphButton_RefreshPswd = button(left, "scGPCharGlyphButton_RefreshPswd", QStringLiteral("\u21BB"));
  scGPCharGlyphButton_RefreshPswd->setToolTip(QStringLiteral("Generate new password"));
  scGPCharGlyphButton_RefreshPswd->setFixedWidth(36);
  passwordRow->addWidget(Lab_PasswordRemote, 1);
  passwordRow->addWidget(scGPCharGlyphButton_RefreshPswd);
  l->addLayout(passwordRow);
  auto* stateRow = new QHBoxLayout();
  // The state lamp is a round character in a label, not a picture, so its colour can be changed as
  // text colour. The fixed width keeps the state text from shifting sideways.
  scGPCharImage_ConnectionStatus = label(left, "scGPCharImage_ConnectionStatus", QStringLiteral("\u25CF"));
  scGPCharImage_ConnectionStatus->setFixedWidth(18);
  scGPLabel_ConnectionState = label(left, "scGPLabel_ConnectionState", QString());
  stateRow->addWidget(scGPCharImage_ConnectionStatus);
  stateRow->addWidget(scGPLabel_ConnectionState, 1);
  l->addLayout(stateRow);
  scGPToggleSwitch_StartService = toggle(left, "scGPToggleSwitch_StartService", "Automatic start (unattended access)");
  l->addWidget(scGPToggleSwitch_StartService);
  scScrollBox_LastInboundConnList = new QScrollArea(left);
  scScrollBox_LastInboundConnList->setObjectName(QStringLiteral("scScrollBox_LastInboundConnList"));
  scScrollBox_LastInboundConnList->setWidgetResizable(true);
  scScrollBox_LastInboundConnList->setFrameShape(QFrame::NoFrame);
  auto* inbound = new QWidget();
  inbound->setObjectName(QStringLiteral("scScrollBox_LastInboundConnList_Content"));
  inboundTilesLayout_ = new QVBoxLayout(inbound);
  inboundTilesLayout_->setContentsMargins(0, 0, 0, 0);
  // This stretch must remain the last item, since it pushes the tiles to the top. New tiles
  // therefore belong before it, at index count() - 1: with no tile the count is 1 and the tile
  // goes in at 0, with two tiles the count is 3 and the next goes in at 2. A plain addWidget would
  // put a tile below the stretch.
  inboundTilesLayout_->addStretch(1);
  // setWidget takes ownership of the content, which was created without a parent. It comes after
  // the layout is installed, because Qt's documentation asks for the layout to be in place before
  // the widget is handed to the area.
  scScrollBox_LastInboundConnList->setWidget(inbound);
  l->addWidget(scScrollBox_LastInboundConnList, 1);
  scGPPanel_RebrInfoLeft = new QWidget(left);
  scGPPanel_RebrInfoLeft->setObjectName(QStringLiteral("scGPPanel_RebrInfoLeft"));
  // Creating a layout with a widget as its parent installs it on that widget, so the pointer need
  // not be kept; later code gets it through layout(). The panel is empty and hidden, and takes no
  // room until it is filled and shown.
  new QVBoxLayout(scGPPanel_RebrInfoLeft);
  scGPPanel_RebrInfoLeft->setVisible(false);
  l->addWidget(scGPPanel_RebrInfoLeft);
  layout->addWidget(left, 1);

  // Right: the login viewer above the connection viewer.
  auto* right = new QWidget(Page_Home);
  right->setObjectName(QStringLiteral("scGPPanel_HomeRight"));
  auto* r = new QVBoxLayout(right);
  scGPPageViewer_Login = new QStackedWidget(right);
  scGPPageViewer_Login->setObjectName(QStringLiteral("scGPPageViewer_Login"));
  scGPPageViewerPage_Anonymous = page("scGPPageViewerPage_Anonymous");
  auto* anonymous = new QVBoxLayout(scGPPageViewerPage_Anonymous);
  anonymous->setContentsMargins(0, 0, 0, 0);
  scGPCharGlyphButton_Anonymous = button(scGPPageViewerPage_Anonymous, "scGPCharGlyphButton_Anonymous", "Home");
  // Without the alignment the button would stretch over the whole column; with it, it keeps its
  // natural width at the left edge.
  anonymous->addWidget(scGPCharGlyphButton_Anonymous, 0, Qt::AlignLeft);
  scGPPageViewerPage_Login = page("scGPPageViewerPage_Login");
  new QVBoxLayout(scGPPageViewerPage_Login);
  scGPPageViewer_Login->addWidget(scGPPageViewerPage_Anonymous);
  scGPPageViewer_Login->addWidget(scGPPageViewerPage_Login);
  // A stack is as tall as its tallest page asks for. The cap keeps the login viewer to one narrow
  // strip, whichever page is current, and leaves the height to the connection viewer below.
  // Content taller than 48 pixels in the login page would be cut short.
  scGPPageViewer_Login->setMaximumHeight(48);
  r->addWidget(scGPPageViewer_Login);

  scGPPageViewer_Connection = new QStackedWidget(right);
  scGPPageViewer_Connection->setObjectName(QStringLiteral("scGPPageViewer_Connection"));
  scGPPageViewerPage_ConnectTo = page("scGPPageViewerPage_ConnectTo");
  auto* connect = new QVBoxLayout(scGPPageViewerPage_ConnectTo);
  scGPLabel_ControlRemote = label(scGPPageViewerPage_ConnectTo, "scGPLabel_ControlRemote", "Control remote computer");
  connect->addWidget(scGPLabel_ControlRemote);
  ed_IDTargetHost = edit(scGPPageViewerPage_ConnectTo, "ed_IDTargetHost", QStringLiteral("Partner ID"));
  connect->addWidget(ed_IDTargetHost);
  auto* passwordLine = new QHBoxLayout();
  scGPCharImage_Lock = label(scGPPageViewerPage_ConnectTo, "scGPCharImage_Lock", QString());
  // A label shows either a text or a pixmap, so setting one here replaces the empty text it was
  // created with.
  scGPCharImage_Lock->setPixmap(MU_LockPixmap(18, QColor(0x60, 0x60, 0x60)));
  scGPPasswordEdit_HomeConnect =
      edit(scGPPageViewerPage_ConnectTo, "scGPPasswordEdit_HomeConnect", QStringLiteral("Password"));
  scGPPasswordEdit_HomeConnect->setEchoMode(QLineEdit::Password);
  passwordLine->addWidget(scGPCharImage_Lock);
  passwordLine->addWidget(scGPPasswordEdit_HomeConnect, 1);
  connect->addLayout(passwordLine);
  BT_connetti = button(scGPPageViewerPage_ConnectTo, "BT_connetti", "CONNECT", true);
  connect->addWidget(BT_connetti);
  // Unlike the labels for passwords that do not match, this one is not hidden: it simply has no
  // text until an error is written into it. Its red comes from the style sheet rule for its name,
  // and it is on the run-time list of restoreDesignTexts.
  scGPLabel_WrongIdFormat = label(scGPPageViewerPage_ConnectTo, "scGPLabel_WrongIdFormat", QString());
  connect->addWidget(scGPLabel_WrongIdFormat);
  connect->addStretch(1);
  scGPPageViewer_Connection->addWidget(scGPPageViewerPage_ConnectTo);
  // Only the connection viewer stretches in this column. The list of recent connections below gets
  // its preferred height, but never less than 80 pixels, so it stays usable in a low window.
  r->addWidget(scGPPageViewer_Connection, 1);

  scScrollBox_LastConnList = new QScrollArea(right);
  scScrollBox_LastConnList->setObjectName(QStringLiteral("scScrollBox_LastConnList"));
  scScrollBox_LastConnList->setWidgetResizable(true);
  scScrollBox_LastConnList->setFrameShape(QFrame::NoFrame);
  auto* lastConn = new QWidget();
  lastConn->setObjectName(QStringLiteral("scScrollBox_LastConnList_Content"));
  new QVBoxLayout(lastConn);
  scScrollBox_LastConnList->setWidget(lastConn);
  scScrollBox_LastConnList->setMinimumHeight(80);
  r->addWidget(scScrollBox_LastConnList);
  scGPPanel_RebrInfo = new QWidget(right);
  scGPPanel_RebrInfo->setObjectName(QStringLiteral("scGPPanel_RebrInfo"));
  new QVBoxLayout(scGPPanel_RebrInfo);
  scGPPanel_RebrInfo->setVisible(false);
  r->addWidget(scGPPanel_RebrInfo);
  layout->addWidget(right, 1);
  // The stack takes ownership of the page here. This is also the moment the page and its children
  // become part of the form and come under its style sheet.
  PGV_Main->addWidget(Page_Home);
}

// Builds the frame of the address book only: a title row with the list or card switch, the groups
// on the left and the computers on the right. Neither scroll area gets a content widget here, so
// widget() returns null on both until other code sets one.
void TPrimaryForm::buildAddressBookPage() {
  Page_Rubrica = page("Page_Rubrica");
  auto* layout = new QVBoxLayout(Page_Rubrica);
  auto* bar = new QHBoxLayout();
  bar->addWidget(label(Page_Rubrica, "scGPLabel_TitleAddressBook", "Address book"), 1);
  scGPToggleSwitch_ListOrCard = toggle(Page_Rubrica, "scGPToggleSwitch_ListOrCard", "Cards");
  bar->addWidget(scGPToggleSwitch_ListOrCard);
  layout->addLayout(bar);
  auto* body = new QHBoxLayout();
  scGPPanel_ListGroups = new QWidget(Page_Rubrica);
  scGPPanel_ListGroups->setObjectName(QStringLiteral("scGPPanel_ListGroups"));
  auto* groups = new QVBoxLayout(scGPPanel_ListGroups);
  groups->setContentsMargins(0, 0, 0, 0);
  scScrollBox_Groups = new QScrollArea(scGPPanel_ListGroups);
  scScrollBox_Groups->setObjectName(QStringLiteral("scScrollBox_Groups"));
  scScrollBox_Groups->setWidgetResizable(true);
  groups->addWidget(scScrollBox_Groups);
  scScrollBox_ComputerLIst = new QScrollArea(Page_Rubrica);
  scScrollBox_ComputerLIst->setObjectName(QStringLiteral("scScrollBox_ComputerLIst"));
  scScrollBox_ComputerLIst->setWidgetResizable(true);
  // Stretches of 1 and 2 split the width in thirds: of 900 pixels, leaving spacing aside, the
  // groups get 300 and the computers 600.
  body->addWidget(scGPPanel_ListGroups, 1);
  body->addWidget(scScrollBox_ComputerLIst, 2);
  layout->addLayout(body, 1);
  // The hint sits below the lists in the same layout and starts out visible, as the lists do.
  // Which of them show is decided outside this method.
  addressBookPlaceholder_ = label(Page_Rubrica, "scGPLabel_AddressBookInfo",
                                  "Sign in with your account to see the address book.");
  layout->addWidget(addressBookPlaceholder_);
  PGV_Main->addWidget(Page_Rubrica);
}

// Holds two alternative views of the same space, the scroll area and the list widget, both with a
// stretch of 1. A hidden widget leaves the layout, so whichever remains visible gets the full
// height; with both visible they share it evenly.
void TPrimaryForm::buildHistoryPage() {
  Page_Cronologia = page("Page_Cronologia");
  auto* layout = new QVBoxLayout(Page_Cronologia);
  auto* bar = new QHBoxLayout();
  bar->addWidget(label(Page_Cronologia, "scGPLabel_TitleHistory", "History"), 1);
  scGPToggleSwitch_ListCrono = toggle(Page_Cronologia, "scGPToggleSwitch_ListCrono", "Cards");
  bar->addWidget(scGPToggleSwitch_ListCrono);
  layout->addLayout(bar);
  scScrollBox_History = new QScrollArea(Page_Cronologia);
  scScrollBox_History->setObjectName(QStringLiteral("scScrollBox_History"));
  scScrollBox_History->setWidgetResizable(true);
  layout->addWidget(scScrollBox_History, 1);
  scListView_ListCrono = new QWidget(Page_Cronologia);
  scListView_ListCrono->setObjectName(QStringLiteral("scListView_ListCrono"));
  layout->addWidget(scListView_ListCrono, 1);
  historyPlaceholder_ = label(Page_Cronologia, "scGPLabel_HistoryInfo", "No connection yet.");
  layout->addWidget(historyPlaceholder_);
  PGV_Main->addWidget(Page_Cronologia);
}

// Puts a fixed menu on the left and a stack of option pages on the right. The row with the lock
// and save buttons lies outside the stack, so it stays in place while the pages change. The stack
// must exist before the six build methods at the end, since each appends its page to it.
void TPrimaryForm::buildOptionsPage() {
  Page_Opzioni = page("Page_Opzioni");
  auto* layout = new QHBoxLayout(Page_Opzioni);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* menu = new QWidget(Page_Opzioni);
  menu->setObjectName(QStringLiteral("scGPPanel_OptionsMenu"));
  menu->setFixedWidth(190);
  auto* m = new QVBoxLayout(menu);
  scGPCharGlyphButton_Settings = button(menu, "scGPCharGlyphButton_Settings", "General");
  scGPCharGlyphButton_Security = button(menu, "scGPCharGlyphButton_Security", "Security");
  scGPCharGlyphButton_FileFolder = button(menu, "scGPCharGlyphButton_FileFolder", "File system");
  scGPCharGlyphButton_Connection = button(menu, "scGPCharGlyphButton_Connection", "Connection");
  scGPCharGlyphButton_Printers = button(menu, "scGPCharGlyphButton_Printers", "Printers");
  scGPCharGlyphButton_about = button(menu, "scGPCharGlyphButton_about", "Info");
  // These form a radio group of their own: auto-exclusive buttons affect only siblings under the
  // same parent, so a choice in this menu leaves the checked button of the top bar alone. The menu
  // and the stack are not linked by index; the click handlers choose the page.
  for (QPushButton* b : {scGPCharGlyphButton_Settings, scGPCharGlyphButton_Security, scGPCharGlyphButton_FileFolder,
                         scGPCharGlyphButton_Connection, scGPCharGlyphButton_Printers, scGPCharGlyphButton_about}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
    m->addWidget(b);
  }
  m->addStretch(1);
  layout->addWidget(menu);

  auto* right = new QWidget(Page_Opzioni);
  auto* r = new QVBoxLayout(right);
  scGPPageViewer_BodyOpzioni = new QStackedWidget(right);
  scGPPageViewer_BodyOpzioni->setObjectName(QStringLiteral("scGPPageViewer_BodyOpzioni"));
  r->addWidget(scGPPageViewer_BodyOpzioni, 1);
  scGPPanel_RightButtonContainer = new QWidget(right);
  scGPPanel_RightButtonContainer->setObjectName(QStringLiteral("scGPPanel_RightButtonContainer"));
  auto* buttons = new QHBoxLayout(scGPPanel_RightButtonContainer);
  scGPCharGlyphButton_LockOptions = button(scGPPanel_RightButtonContainer, "scGPCharGlyphButton_LockOptions",
                                           "Settings unlocked. click here to lock again");
  scGPCharGlyphButton_LockOptions->setVisible(false);
  buttons->addWidget(scGPCharGlyphButton_LockOptions);
  buttons->addStretch(1);
  scGPButton_SaveAllSettings = button(scGPPanel_RightButtonContainer, "scGPButton_SaveAllSettings", "Save all", true);
  buttons->addWidget(scGPButton_SaveAllSettings);
  r->addWidget(scGPPanel_RightButtonContainer);
  layout->addWidget(right, 1);

  // The order of calls gives the indexes in scGPPageViewer_BodyOpzioni, from general at 0 to about
  // at 5, the same order as the menu buttons. General, as the first one added, is the page current
  // at the start.
  buildGeneralPage();
  buildSecurityPage();
  buildFileSystemPage();
  buildConnectionPage();
  buildPrintersPage();
  buildAboutPage();
  PGV_Main->addWidget(Page_Opzioni);
}

// Four titled groups, one below the other, with a stretch at the end that keeps them at the top of
// a tall window. Both combo boxes are left empty here and need their items before a stored choice
// can be selected in them.
void TPrimaryForm::buildGeneralPage() {
  Page_General = page("Page_General");
  auto* l = new QVBoxLayout(Page_General);
  auto* identity = group(Page_General, "scGPGroup_General", "General");
  auto* form = new QFormLayout(identity);
  scGPComboBox_Language = new QComboBox(identity);
  scGPComboBox_Language->setObjectName(QStringLiteral("scGPComboBox_Language"));
  // The caption goes in as a widget. Given a plain string, addRow would create the label itself,
  // without an object name, and the language files could not address it by name.
  form->addRow(fieldLabel(identity, "scGPLabel_Language", "Language"), scGPComboBox_Language);
  scEdit_CompanyName = edit(identity, "scEdit_CompanyName");
  form->addRow(fieldLabel(identity, "scGPLabel_CompanyName", "Company / workgroup"), scEdit_CompanyName);
  scEdit_ComputerDescription = edit(identity, "scEdit_ComputerDescription");
  form->addRow(fieldLabel(identity, "scGPLabel_ComputerDescription", "Computer description"), scEdit_ComputerDescription);
  scGPComboBox_SpeedSetTuning = new QComboBox(identity);
  scGPComboBox_SpeedSetTuning->setObjectName(QStringLiteral("scGPComboBox_SpeedSetTuning"));
  form->addRow(fieldLabel(identity, "scGPLabel_ConnectionSpeedType", "Video quality"), scGPComboBox_SpeedSetTuning);
  l->addWidget(identity);

  auto* session = group(Page_General, "scGPGroup_Session", "Sessions");
  auto* s = new QVBoxLayout(session);
  scCheckBox_AllowRemoteControl = check(session, "scCheckBox_AllowRemoteControl", "Allow remote control of this computer");
  scCheckBox_AllowChangeResolution = check(session, "scCheckBox_AllowChangeResolution", "Allow changing the screen resolution");
  scGPToggleSwitch_AllowHideDesktop = toggle(session, "scGPToggleSwitch_AllowHideDesktop", "Hide the desktop background during a session");
  // Works in the opposite sense to the Allow controls around it: switched on, it forbids. Code
  // that stores or reads it has to keep that in mind.
  scGPToggleSwitch_NotAllowAddAddressBook = toggle(session, "scGPToggleSwitch_NotAllowAddAddressBook", "Do not allow others to add this computer to an address book");
  scCheckBox_LockScreenSessionEnd = check(session, "scCheckBox_LockScreenSessionEnd", "Lock the screen when a session ends");
  scGPToggleSwitch_PreventSleep = toggle(session, "scGPToggleSwitch_PreventSleep", "Keep the computer awake during a connection");
  scGPToggleSwitch_PromptForNote = toggle(session, "scGPToggleSwitch_PromptForNote", "Ask for a note at the end of a session");
  scGPToggleSwitch_fitToWindowAtConnection = toggle(session, "scGPToggleSwitch_fitToWindowAtConnection", "Fit the remote screen to the window");
  // The list type is spelled out because the controls are of two classes, QCheckBox and
  // TToggleSwitch; a bare brace list would have no common type to deduce and would not compile.
  // The order of the list is the order on the page.
  for (QWidget* w : std::initializer_list<QWidget*>{scCheckBox_AllowRemoteControl, scCheckBox_AllowChangeResolution,
                                                    scGPToggleSwitch_AllowHideDesktop,
                                                    scGPToggleSwitch_NotAllowAddAddressBook,
                                                    scCheckBox_LockScreenSessionEnd, scGPToggleSwitch_PreventSleep,
                                                    scGPToggleSwitch_PromptForNote,
                                                    scGPToggleSwitch_fitToWindowAtConnection})
    s->addWidget(w);
  l->addWidget(session);

  auto* program = group(Page_General, "scGPGroup_Program", "Program");
  auto* p = new QVBoxLayout(program);
  scGPToggleSwitch_WindowsNotifications = toggle(program, "scGPToggleSwitch_WindowsNotifications", "Desktop notifications");
  scGPToggleSwitch_PromoNotifications = toggle(program, "scGPToggleSwitch_PromoNotifications", "News and offers");
  scGPToggleSwitch_LogMode = toggle(program, "scGPToggleSwitch_LogMode", "Debug log");
  scGPToggleSwitch_MultiUser = toggle(program, "scGPToggleSwitch_MultiUser", "Multi-user mode (Terminal Server)");
  scGPToggleSwitch_BetaChannel = toggle(program, "scGPToggleSwitch_BetaChannel", "Beta channel");
  scGPToggleSwitch_MorvaneConsoleManagement = toggle(program, "scGPToggleSwitch_MorvaneConsoleManagement", "Remote management through the management console");
  for (QWidget* w : std::initializer_list<QWidget*>{scGPToggleSwitch_WindowsNotifications,
                                                    scGPToggleSwitch_PromoNotifications, scGPToggleSwitch_LogMode,
                                                    scGPToggleSwitch_MultiUser, scGPToggleSwitch_BetaChannel,
                                                    scGPToggleSwitch_MorvaneConsoleManagement})
    p->addWidget(w);
  l->addWidget(program);

  auto* book = group(Page_General, "scGPGroup_AddressBook", "Address book");
  auto* b = new QVBoxLayout(book);
  scGPCheckBox_ShowComputersWithNoGroup = check(book, "scGPCheckBox_ShowComputersWithNoGroup", "Show computers of no group");
  scGPCheckBox_ShowComputersNotConnected = check(book, "scGPCheckBox_ShowComputersNotConnected", "Show computers that are not connected");
  b->addWidget(scGPCheckBox_ShowComputersWithNoGroup);
  b->addWidget(scGPCheckBox_ShowComputersNotConnected);
  // The account controls live in a widget of their own, so the whole section can be shown, hidden
  // or disabled in one step without touching the two check boxes above. Its zero margins keep the
  // controls in line with those boxes.
  scPanel_MasterAccountSection = new QWidget(book);
  scPanel_MasterAccountSection->setObjectName(QStringLiteral("scPanel_MasterAccountSection"));
  auto* ma = new QVBoxLayout(scPanel_MasterAccountSection);
  ma->setContentsMargins(0, 0, 0, 0);
  scGPToggleSwitch_UseMasterAccount = toggle(scPanel_MasterAccountSection, "scGPToggleSwitch_UseMasterAccount", "Use a Master/Operator account on this computer");
  scComboBox_MasterAccounts = new QComboBox(scPanel_MasterAccountSection);
  scComboBox_MasterAccounts->setObjectName(QStringLiteral("scComboBox_MasterAccounts"));
  scGPToggleSwitch_Enable2FA = toggle(scPanel_MasterAccountSection, "scGPToggleSwitch_Enable2FA", "Two-factor authentication");
  scGPToggleSwitch_Enable2FASavedLogin = toggle(scPanel_MasterAccountSection, "scGPToggleSwitch_Enable2FASavedLogin", "Ask the code also for unattended access from the address book");
  scGPToggleSwitch_EnableForReconnection = toggle(scPanel_MasterAccountSection, "scGPToggleSwitch_EnableForReconnection", "Ask the code also on automatic reconnection");
  for (QWidget* w : std::initializer_list<QWidget*>{scGPToggleSwitch_UseMasterAccount, scComboBox_MasterAccounts,
                                                    scGPToggleSwitch_Enable2FA, scGPToggleSwitch_Enable2FASavedLogin,
                                                    scGPToggleSwitch_EnableForReconnection})
    ma->addWidget(w);
  b->addWidget(scPanel_MasterAccountSection);
  l->addWidget(book);
  l->addStretch(1);
  scGPPageViewer_BodyOpzioni->addWidget(scrolled(Page_General));
}

// Builds the three groups of switch, password and confirmation through one lambda, and the
// remaining groups by hand. The TPasswordPair objects come last because their constructors are
// given the finished fields and labels.
void TPrimaryForm::buildSecurityPage() {
  Page_Security = page("Page_Security");
  auto* l = new QVBoxLayout(Page_Security);

  // Builds one group and hands its widgets back through references to pointers, so the members of
  // the form are set by the call. The group box gets groupName, while the inner panel gets
  // groupName with _Fields added. The member scGPPanel_UnattendedAccess therefore points to the
  // object named scGPPanel_UnattendedAccess_Fields, and a search for the shorter name finds the
  // box around it. Capturing by reference is fine here, as the lambda does not outlive this
  // method.
  auto pairGroup = [&](const char* groupName, const QString& title, QWidget*& panel, TToggleSwitch*& sw,
                       const char* switchName, const QString& switchText, QLineEdit*& field, const char* fieldName,
                       QLineEdit*& confirm, const char* confirmName, QLabel*& notMatch, const char* notMatchName) {
    auto* g = group(Page_Security, groupName, title);
    auto* v = new QVBoxLayout(g);
    sw = toggle(g, switchName, switchText);
    v->addWidget(sw);
    // The switch stays outside this panel. The fields can then be hidden or disabled together
    // while the switch that governs them remains within reach.
    panel = new QWidget(g);
    panel->setObjectName(QString::fromLatin1(groupName) + QStringLiteral("_Fields"));
    auto* f = new QFormLayout(panel);
    f->setContentsMargins(0, 0, 0, 0);
    field = edit(panel, fieldName);
    confirm = edit(panel, confirmName);
    // The captions in these rows have an empty object name, so they cannot be looked up by name.
    // rememberDesignTexts still records them, because it goes by type and keeps a pointer to the
    // object.
    f->addRow(fieldLabel(panel, "", "Password"), field);
    f->addRow(fieldLabel(panel, "", "Confirm password"), confirm);
    notMatch = notMatchLabel(panel, notMatchName);
    // addRow with a single widget lets it span both columns, which gives the message the full
    // width under the two fields.
    f->addRow(notMatch);
    v->addWidget(panel);
    l->addWidget(g);
    return g;
  };

  // Each member is passed beside the string with its own name. The password and confirmation
  // arguments have the same type, so swapping them would compile without a word and leave the
  // names on the wrong fields; keep each pair together when adding a group.
  pairGroup("scGPPanel_UnattendedAccess", "Unattended access", scGPPanel_UnattendedAccess,
            scGPToggleSwitch_UnattendedAccess, "scGPToggleSwitch_UnattendedAccess",
            "Set a custom password to access this computer", scPasswordEdit_UnattendedAccess,
            "scPasswordEdit_UnattendedAccess", scPasswordEdit_UnattendedAccess_Check,
            "scPasswordEdit_UnattendedAccess_Check", scGPLabel_PasswordNotMatch, "scGPLabel_PasswordNotMatch");
  pairGroup("scGPPanel_ConfigPassword", "Program configuration", scGPPanel_ConfigPassword,
            scGPToggleSwitch_ConfigPasswordProtection, "scGPToggleSwitch_ConfigPasswordProtection",
            "Protect program configuration with a password", scPasswordEdit_ProtectConfiguration,
            "scPasswordEdit_ProtectConfiguration", scPasswordEdit_ProtectConfiguration_Check,
            "scPasswordEdit_ProtectConfiguration_Check", scGPLabel_ConfigPasswordNotMatch,
            "scGPLabel_ConfigPasswordNotMatch");
  // This is the one call whose result is used: the group box is needed to append the lock button.
  QGroupBox* bookGroup = pairGroup(
      "scGPPanel_AddressBookPassword", "Address book", scGPPanel_AddressBookPassword,
      scGPToggleSwitch_AddressBookProtection, "scGPToggleSwitch_AddressBookProtection",
      "Password protection for the address book", scGPPasswordEdit_AddressBook, "scGPPasswordEdit_AddressBook",
      scGPPasswordEdit_AddressBook_Check, "scGPPasswordEdit_AddressBook_Check", scGPLabel_AddressBookPasswordNotMatch,
      "scGPLabel_AddressBookPasswordNotMatch");
  scGPCharGlyphButton_LockAddressBook = button(bookGroup, "scGPCharGlyphButton_LockAddressBook", "Lock the address book");
  scGPCharGlyphButton_LockAddressBook->setVisible(false);
  // layout() returns the vertical layout the lambda installed on the box, so the button lands
  // below the panel with the fields. Being outside that panel, it can be shown while the fields
  // are hidden.
  bookGroup->layout()->addWidget(scGPCharGlyphButton_LockAddressBook);

  auto* access = group(Page_Security, "scGPGroup_Access", "Access");
  auto* a = new QVBoxLayout(access);
  scGPToggleSwitch_requireConfirmInConn = toggle(access, "scGPToggleSwitch_requireConfirmInConn", "Incoming connections need my approval");
  scGPToggleSwitch_allowFileSharing = toggle(access, "scGPToggleSwitch_allowFileSharing", "Allow file transfer");
  scGPToggleSwitch_ShareClipboard = toggle(access, "scGPToggleSwitch_ShareClipboard", "Share the clipboard");
  a->addWidget(scGPToggleSwitch_requireConfirmInConn);
  a->addWidget(scGPToggleSwitch_allowFileSharing);
  a->addWidget(scGPToggleSwitch_ShareClipboard);
  l->addWidget(access);

  auto* impersonation = group(Page_Security, "scGPGroup_Impersonation", "Account");
  auto* iv = new QVBoxLayout(impersonation);
  scGPToggleSwitch_Impersonation = toggle(impersonation, "scGPToggleSwitch_Impersonation", "Use the following account to access files and network paths");
  iv->addWidget(scGPToggleSwitch_Impersonation);
  // Follows the pattern of the groups above, a switch over a panel of fields, but is written out
  // because it has a user name row as well, which pairGroup does not provide. Here the member and
  // the object name denote the same widget.
  scGPPanel_Impersonation = new QWidget(impersonation);
  scGPPanel_Impersonation->setObjectName(QStringLiteral("scGPPanel_Impersonation"));
  auto* ip = new QFormLayout(scGPPanel_Impersonation);
  ip->setContentsMargins(0, 0, 0, 0);
  scEdit_Impersonation = edit(scGPPanel_Impersonation, "scEdit_Impersonation");
  scPasswordEdit_Impersonation = edit(scGPPanel_Impersonation, "scPasswordEdit_Impersonation");
  scPasswordEdit_Impersonation_Check = edit(scGPPanel_Impersonation, "scPasswordEdit_Impersonation_Check");
  ip->addRow(fieldLabel(scGPPanel_Impersonation, "", "User name"), scEdit_Impersonation);
  ip->addRow(fieldLabel(scGPPanel_Impersonation, "", "Password"), scPasswordEdit_Impersonation);
  ip->addRow(fieldLabel(scGPPanel_Impersonation, "", "Confirm password"), scPasswordEdit_Impersonation_Check);
  scGPLabel_PasswordImpersonationNotMatch = notMatchLabel(scGPPanel_Impersonation, "scGPLabel_PasswordImpersonationNotMatch");
  ip->addRow(scGPLabel_PasswordImpersonationNotMatch);
  iv->addWidget(scGPPanel_Impersonation);
  l->addWidget(impersonation);

  auto* restrict = group(Page_Security, "scGPGroup_RestrictIDIP", "Allowed IDs and addresses");
  auto* rv = new QVBoxLayout(restrict);
  scGPToggleSwitchRestrictIDIP = toggle(restrict, "scGPToggleSwitchRestrictIDIP", "Only the listed IDs and IP addresses may connect");
  rv->addWidget(scGPToggleSwitchRestrictIDIP);
  auto* addRow = new QHBoxLayout();
  scGPEdit_RestrictIDIP = edit(restrict, "scGPEdit_RestrictIDIP", QStringLiteral("ID or IP address"));
  scGPGlyphButton_addIPID = button(restrict, "scGPGlyphButton_addIPID", QStringLiteral("+"));
  scGPGlyphButton_RemovePID = button(restrict, "scGPGlyphButton_RemovePID", QStringLiteral("\u2212"));
  addRow->addWidget(scGPEdit_RestrictIDIP, 1);
  addRow->addWidget(scGPGlyphButton_addIPID);
  addRow->addWidget(scGPGlyphButton_RemovePID);
  rv->addLayout(addRow);
  // The wording is fixed and only the visibility changes, so this label can be translated like any
  // design text. That sets it apart from scGPLabel_WrongIdFormat, whose text is filled in while
  // the program runs.
  scGPLabel_NotValidIDIP = label(restrict, "scGPLabel_NotValidIDIP", "Insert valid ID or IP");
  scGPLabel_NotValidIDIP->setVisible(false);
  rv->addWidget(scGPLabel_NotValidIDIP);
  scListBox_RestrictedIDIP = new QListWidget(restrict);
  scListBox_RestrictedIDIP->setObjectName(QStringLiteral("scListBox_RestrictedIDIP"));
  // Several rows can be selected at once with Ctrl or Shift, so the code behind the remove button
  // and the Delete action must be ready for none, one or many selected rows.
  scListBox_RestrictedIDIP->setSelectionMode(QAbstractItemView::ExtendedSelection);
  scListBox_RestrictedIDIP->setMaximumHeight(120);
  // With this policy the list emits customContextMenuRequested on a right click. Under the default
  // policy the signal would not come and the popup connected below would never open.
  scListBox_RestrictedIDIP->setContextMenuPolicy(Qt::CustomContextMenu);
  rv->addWidget(scListBox_RestrictedIDIP);
  PopupMenuRestrictedIPDP = new QMenu(this);
  PopupMenuRestrictedIPDP->setObjectName(QStringLiteral("PopupMenuRestrictedIPDP"));
  QAction* deleteAction = PopupMenuRestrictedIPDP->addAction(QStringLiteral("Delete"));
  deleteAction->setObjectName(QStringLiteral("Delete1"));
  // The action is held only in a local variable, so it is connected here and not in
  // connectHandlers with the others. Later code can still find it by its name, Delete1.
  QObject::connect(deleteAction, &QAction::triggered, this, [this]() { Delete1Click(); });
  QObject::connect(scListBox_RestrictedIDIP, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // For a scroll area such as QListWidget the position arrives in coordinates of the viewport,
    // so it is the viewport that maps it to the screen; mapping through the list would be off by
    // its frame. popup returns at once, and the choice arrives later through the triggered signal.
    PopupMenuRestrictedIPDP->popup(scListBox_RestrictedIDIP->viewport()->mapToGlobal(pos));
  });
  l->addWidget(restrict);
  l->addStretch(1);

  // Each pair gets the password field, its confirmation and its message label, in that order, and
  // the form as the last argument. The pointers must already be set: moved above the groups, these
  // lines would pass members that have not been assigned yet. The pair for the proxy password is
  // made in buildConnectionPage, where its fields are.
  unattendedPair_ = new TPasswordPair(scPasswordEdit_UnattendedAccess, scPasswordEdit_UnattendedAccess_Check,
                                      scGPLabel_PasswordNotMatch, this);
  configPair_ = new TPasswordPair(scPasswordEdit_ProtectConfiguration, scPasswordEdit_ProtectConfiguration_Check,
                                  scGPLabel_ConfigPasswordNotMatch, this);
  addressBookPair_ = new TPasswordPair(scGPPasswordEdit_AddressBook, scGPPasswordEdit_AddressBook_Check,
                                       scGPLabel_AddressBookPasswordNotMatch, this);
  impersonationPair_ = new TPasswordPair(scPasswordEdit_Impersonation, scPasswordEdit_Impersonation_Check,
                                         scGPLabel_PasswordImpersonationNotMatch, this);
  scGPPageViewer_BodyOpzioni->addWidget(scrolled(Page_Security));
}

// One group with a switch and a row for the folder. The path field takes the spare width, so the
// button that opens the choice of a folder stays at the right edge; its click is wired in
// connectHandlers.
void TPrimaryForm::buildFileSystemPage() {
  Page_FileSystem = page("Page_FileSystem");
  auto* l = new QVBoxLayout(Page_FileSystem);
  auto* g = group(Page_FileSystem, "scGPGroup_Recording", "Session recording");
  auto* v = new QVBoxLayout(g);
  scGPToggleSwitch_AllowAutoRec = toggle(g, "scGPToggleSwitch_AllowAutoRec", "Record sessions automatically");
  v->addWidget(scGPToggleSwitch_AllowAutoRec);
  auto* row = new QHBoxLayout();
  scGPEdit_CustomRecordingPath = edit(g, "scGPEdit_CustomRecordingPath", QStringLiteral("Folder of recordings"));
  scGPButton_SelPath = button(g, "scGPButton_SelPath", "Path");
  row->addWidget(scGPEdit_CustomRecordingPath, 1);
  row->addWidget(scGPButton_SelPath);
  v->addLayout(row);
  l->addWidget(g);
  l->addStretch(1);
  scGPPageViewer_BodyOpzioni->addWidget(scrolled(Page_FileSystem));
}

// Has a group for the server and one for the proxy. The server list is created empty, and the
// proxy group repeats the layout of the security page: a switch on top, the dependent fields in a
// panel below it.
void TPrimaryForm::buildConnectionPage() {
  Page_Connection = page("Page_Connection");
  auto* l = new QVBoxLayout(Page_Connection);
  auto* server = group(Page_Connection, "scGPGroup_Server", "Server");
  auto* sf = new QFormLayout(server);
  scGPComboBox_ConnectionServer = new QComboBox(server);
  scGPComboBox_ConnectionServer->setObjectName(QStringLiteral("scGPComboBox_ConnectionServer"));
  sf->addRow(fieldLabel(server, "scGPLabel_ConnectionServer", "Connection server"), scGPComboBox_ConnectionServer);
  l->addWidget(server);
  auto* proxy = group(Page_Connection, "scGPGroup_Proxy", "Proxy");
  auto* pv = new QVBoxLayout(proxy);
  scGPToggleSwitch_UseProxy = toggle(proxy, "scGPToggleSwitch_UseProxy", "Use a proxy server");
  pv->addWidget(scGPToggleSwitch_UseProxy);
  scGPPanel_Proxy = new QWidget(proxy);
  scGPPanel_Proxy->setObjectName(QStringLiteral("scGPPanel_Proxy"));
  auto* pf = new QFormLayout(scGPPanel_Proxy);
  pf->setContentsMargins(0, 0, 0, 0);
  // The switch for taking the proxy from the system is inside the panel, not beside the main
  // switch, so hiding or disabling the panel takes it along with the address fields.
  scGPToggleSwitch_DetectProxyServer = toggle(scGPPanel_Proxy, "scGPToggleSwitch_DetectProxyServer", "Take the proxy from the system settings");
  pf->addRow(scGPToggleSwitch_DetectProxyServer);
  scEdit_AddressProxy = edit(scGPPanel_Proxy, "scEdit_AddressProxy");
  scEdit_Portproxy = edit(scGPPanel_Proxy, "scEdit_Portproxy");
  scEdit_UsernameProxy = edit(scGPPanel_Proxy, "scEdit_UsernameProxy");
  scPasswordEdit_PasswordProxy = edit(scGPPanel_Proxy, "scPasswordEdit_PasswordProxy");
  scPasswordEdit_PasswordProxy_Check = edit(scGPPanel_Proxy, "scPasswordEdit_PasswordProxy_Check");
  pf->addRow(fieldLabel(scGPPanel_Proxy, "", "Address"), scEdit_AddressProxy);
  pf->addRow(fieldLabel(scGPPanel_Proxy, "", "Port"), scEdit_Portproxy);
  pf->addRow(fieldLabel(scGPPanel_Proxy, "", "User name"), scEdit_UsernameProxy);
  pf->addRow(fieldLabel(scGPPanel_Proxy, "", "Password"), scPasswordEdit_PasswordProxy);
  pf->addRow(fieldLabel(scGPPanel_Proxy, "", "Confirm password"), scPasswordEdit_PasswordProxy_Check);
  scGPLabel_ProxyPasswordNotMatch = notMatchLabel(scGPPanel_Proxy, "scGPLabel_ProxyPasswordNotMatch");
  pf->addRow(scGPLabel_ProxyPasswordNotMatch);
  pv->addWidget(scGPPanel_Proxy);
  l->addWidget(proxy);
  l->addStretch(1);
  // Placed after the fields and their label, since it is given all three.
  proxyPair_ = new TPasswordPair(scPasswordEdit_PasswordProxy, scPasswordEdit_PasswordProxy_Check,
                                 scGPLabel_ProxyPasswordNotMatch, this);
  scGPPageViewer_BodyOpzioni->addWidget(scrolled(Page_Connection));
}

void TPrimaryForm::buildPrintersPage() {
  Page_Printers = page("Page_Printers");
  auto* l = new QVBoxLayout(Page_Printers);
  l->addWidget(label(Page_Printers, "scGPLabel_PrintersTitle", "Remote printer"));
  // Starts without text and is filled while the program runs, so it is on the list of names that
  // restoreDesignTexts passes over. The title above it is an ordinary design text.
  scGPLabel_PrinterMessage = label(Page_Printers, "scGPLabel_PrinterMessage", QString());
  l->addWidget(scGPLabel_PrinterMessage);
  l->addStretch(1);
  scGPPageViewer_BodyOpzioni->addWidget(scrolled(Page_Printers));
}

// Stacks several panels that can be shown or hidden on their own: update button, rebranding note,
// restart row, product buttons, logos. Those that start hidden take no space, so the visible ones
// close up, and the final stretch keeps them at the top.
void TPrimaryForm::buildAboutPage() {
  Page_About = page("Page_About");
  auto* l = new QVBoxLayout(Page_About);
  scGPPanel_ContainerLogo = new QWidget(Page_About);
  scGPPanel_ContainerLogo->setObjectName(QStringLiteral("scGPPanel_ContainerLogo"));
  auto* logo = new QHBoxLayout(scGPPanel_ContainerLogo);
  logo->addWidget(label(scGPPanel_ContainerLogo, "scGPLabel_ProductLogo", "Morvane Remote"));
  l->addWidget(scGPPanel_ContainerLogo);
  scGPLabel_Version = label(Page_About, "scGPLabel_Version", QString());
  l->addWidget(scGPLabel_Version);
  scGPLabel_UpdateStatus = label(Page_About, "scGPLabel_UpdateStatus", QString());
  l->addWidget(scGPLabel_UpdateStatus);
  scGPCircledProgressBar_Update = new QProgressBar(Page_About);
  scGPCircledProgressBar_Update->setObjectName(QStringLiteral("scGPCircledProgressBar_Update"));
  // The bar counts in percent, so the code that drives it has to turn bytes into a value from 0 to
  // 100: 3 of 12 megabytes is 25. QProgressBar ignores a value outside its range.
  scGPCircledProgressBar_Update->setRange(0, 100);
  scGPCircledProgressBar_Update->setValue(0);
  scGPCircledProgressBar_Update->setMaximumWidth(240);
  l->addWidget(scGPCircledProgressBar_Update);
  auto* updateRow = new QHBoxLayout();
  scGPPanel_UpdateButton = new QWidget(Page_About);
  scGPPanel_UpdateButton->setObjectName(QStringLiteral("scGPPanel_UpdateButton"));
  auto* ub = new QHBoxLayout(scGPPanel_UpdateButton);
  ub->setContentsMargins(0, 0, 0, 0);
  scGPButton_Update = button(scGPPanel_UpdateButton, "scGPButton_Update", "Update", true);
  // A dynamic property that carries a number along with the button. Setting it here means that a
  // reader finds a valid integer from the start and not an empty QVariant. The property name is
  // case-sensitive.
  scGPButton_Update->setProperty("Tag", 0);
  ub->addWidget(scGPButton_Update);
  // The panel is collapsed to no width instead of being hidden, so isVisible() does not tell
  // whether the button can be seen. To bring it out, the fixed width has to be set to a positive
  // number; calling setVisible(true) alone changes nothing.
  scGPPanel_UpdateButton->setFixedWidth(0);
  scGPButton_DoUpdate = button(Page_About, "scGPButton_DoUpdate", "New version");
  scGPButton_DoUpdate->setVisible(false);
  updateRow->addWidget(scGPPanel_UpdateButton);
  updateRow->addWidget(scGPButton_DoUpdate);
  updateRow->addStretch(1);
  l->addLayout(updateRow);
  scGPPanel_RebrandingNote = new QWidget(Page_About);
  scGPPanel_RebrandingNote->setObjectName(QStringLiteral("scGPPanel_RebrandingNote"));
  auto* note = new QVBoxLayout(scGPPanel_RebrandingNote);
  note->addWidget(label(scGPPanel_RebrandingNote, "scGPLabel_RebrandingNote",
                        "A new version is ready. Ask your provider for the updated program."));
  scGPPanel_RebrandingNote->setVisible(false);
  l->addWidget(scGPPanel_RebrandingNote);
  // The restart and log export buttons share this panel, so hiding the whole panel removes both.
  // To take away only the restart button, hide that button itself.
  scGPPanel_rebooot = new QWidget(Page_About);
  scGPPanel_rebooot->setObjectName(QStringLiteral("scGPPanel_rebooot"));
  auto* reboot = new QHBoxLayout(scGPPanel_rebooot);
  reboot->setContentsMargins(0, 0, 0, 0);
  scGPButton_reboot = button(scGPPanel_rebooot, "scGPButton_reboot", "Restart");
  reboot->addWidget(scGPButton_reboot);
  scGPButton_ExportLogs = button(scGPPanel_rebooot, "scGPButton_ExportLogs", "Export Logs");
  reboot->addWidget(scGPButton_ExportLogs);
  reboot->addStretch(1);
  l->addWidget(scGPPanel_rebooot);
  auto* links = new QHBoxLayout();
  scGPCharGlyphButton_Support = button(Page_About, "scGPCharGlyphButton_Support", "Support");
  scGPCharGlyphButton_PrivacyPolicy = button(Page_About, "scGPCharGlyphButton_PrivacyPolicy", "Privacy policy");
  scGPCharGlyphButton_EULA = button(Page_About, "scGPCharGlyphButton_EULA", "License agreement");
  links->addWidget(scGPCharGlyphButton_Support);
  links->addWidget(scGPCharGlyphButton_PrivacyPolicy);
  links->addWidget(scGPCharGlyphButton_EULA);
  links->addStretch(1);
  l->addLayout(links);
  scGPPanel_MorvaneProductBackground = new QWidget(Page_About);
  scGPPanel_MorvaneProductBackground->setObjectName(QStringLiteral("scGPPanel_MorvaneProductBackground"));
  new QHBoxLayout(scGPPanel_MorvaneProductBackground);
  // The panel and its empty row layout are already in place at this point, so buildProductButtons
  // can count on both. Calling it earlier in this method would find the member not yet assigned.
  buildProductButtons();
  l->addWidget(scGPPanel_MorvaneProductBackground);
  scGPPanel_Informative = new QWidget(Page_About);
  scGPPanel_Informative->setObjectName(QStringLiteral("scGPPanel_Informative"));
  auto* info = new QVBoxLayout(scGPPanel_Informative);
  info->addWidget(label(scGPPanel_Informative, "scGPLabel_Informative",
                        "Remote support and remote desktop for your computers."));
  l->addWidget(scGPPanel_Informative);
  scGPPanel_ContainerLogoRemote = new QWidget(Page_About);
  scGPPanel_ContainerLogoRemote->setObjectName(QStringLiteral("scGPPanel_ContainerLogoRemote"));
  new QHBoxLayout(scGPPanel_ContainerLogoRemote);
  // An empty container with a layout ready for content; it stays out of sight and takes no space
  // until something is put in and it is shown.
  scGPPanel_ContainerLogoRemote->setVisible(false);
  l->addWidget(scGPPanel_ContainerLogoRemote);
  l->addStretch(1);
  scGPPageViewer_BodyOpzioni->addWidget(scrolled(Page_About));
}

// Takes a snapshot of the built-in texts for restoreDesignTexts. It must run after BuildUi, when
// all pages have joined the tree, and before a translation is applied, or the translated words
// would be kept as the originals. Clearing first means that a repeated call replaces the snapshot.
// findChildren searches the whole tree below the form but leaves out the form itself, so the
// window title is not recorded.
void TPrimaryForm::rememberDesignTexts() {
  designTexts_.clear();
  const QList<QObject*> all = findChildren<QObject*>();
  for (QObject* o : all) {
    QMap<QByteArray, QString> texts;
    // The keys are the names of real Qt properties, because restoreDesignTexts passes them to
    // setProperty. A misspelled key would raise no error there: it would just create a dynamic
    // property and leave the visible text as it is.
    if (auto* b = qobject_cast<QAbstractButton*>(o)) texts.insert("text", b->text());
    if (auto* l = qobject_cast<QLabel*>(o)) texts.insert("text", l->text());
    if (auto* g = qobject_cast<QGroupBox*>(o)) texts.insert("title", g->title());
    if (auto* e = qobject_cast<QLineEdit*>(o)) texts.insert("placeholderText", e->placeholderText());
    if (auto* a = qobject_cast<QAction*>(o)) texts.insert("text", a->text());
    // This check runs in addition to those above, so one object can have two entries: the password
    // refresh button is stored with its arrow under text and "Generate new password" under
    // toolTip. Empty tooltips are skipped, so a tooltip given later to a widget that had none is
    // not reset.
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->toolTip().isEmpty()) texts.insert("toolTip", w->toolTip());
    // The test is for an empty map, not for empty strings, so a label created without text is
    // stored with "" and would be blanked on restore. That is why labels filled at run time need
    // an entry in the list of restoreDesignTexts. The QPointer turns null by itself if the object
    // is deleted later.
    if (!texts.isEmpty()) designTexts_.append({QPointer<QObject>(o), texts});
  }
}

void TPrimaryForm::restoreDesignTexts() {
  // Texts the program sets at run time (ID, state, messages) are not design texts.
  static const QStringList runtime = {"Lab_IDRemote", "Lab_PasswordRemote", "scGPLabel_ConnectionState",
                                      "scGPLabelLab_AppTitle", "scGPLabel_Version", "scGPLabel_UpdateStatus",
                                      "scGPLabel_PrinterMessage", "scGPLabel_WrongIdFormat", "scGPButton_Update"};
  // Writes the recorded texts back, undoing what a translation has replaced. Objects deleted since
  // the snapshot are skipped, as are the names on the run-time list. A new widget whose text is
  // set by the program must be added to that list, or it falls back to its initial text here.
  // scGPButton_Update is on it although it has a design text, so its caption is left as the
  // program last set it.
  for (const auto& [object, texts] : designTexts_) {
    QObject* o = object.data();
    if (!o || runtime.contains(o->objectName())) continue;
    for (auto t = texts.cbegin(); t != texts.cend(); ++t) o->setProperty(t.key().constData(), t.value());
  }
}

// ------------------------------------------------------------------------- the wiring ---

void TPrimaryForm::connectHandlers() {
  // The widgets must exist by now, as the connections are made directly on the members. Run this
  // once per form: connections to lambdas are not checked for duplicates, so a second run would
  // make one click call its handler twice. Passing this as context ends the connections when the
  // form is destroyed.
  settingsPage_.connectHandlers();
  // toggled reports each change of the checked state, also one made by setChecked in code, whereas
  // clicked does not. Loading a stored value into this switch or the next therefore runs its
  // handler too, unless signals are blocked meanwhile.
  QObject::connect(scGPToggleSwitch_StartService, &QAbstractButton::toggled, this,
                   [this]() { scGPToggleSwitch_StartServiceChangeState(); });
  QObject::connect(scGPToggleSwitch_MultiUser, &QAbstractButton::toggled, this,
                   [this]() { scGPToggleSwitch_MultiUserChangeState(); });

  // Buttons.
  QObject::connect(scGPCharGlyphButton_LockOptions, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_LockOptionsClick(); });
  // For the checkable buttons it is clicked that leads to the page. Calling setChecked on one from
  // code moves the highlight but does not change the page, and a user's click on the button
  // already checked runs the handler again.
  QObject::connect(scGPCharGlyphButton_Options, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_OptionsClick(); });
  QObject::connect(scGPCharGlyphButton_ControlloRemoto, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_ControlloRemotoClick(); });
  // The lambda reads addressBook_ when the click happens, not when the connection is made. The
  // object may thus be created after this method has run, but it must exist before the first
  // click. operatorLogin_ further down follows the same rule.
  QObject::connect(scGPCharGlyphButton_AddressBook, &QPushButton::clicked, this,
                   [this]() { addressBook_->scGPCharGlyphButton_AddressBookClick(); });
  // The history needs no handler of its own: the click goes straight to ShowPage with the page as
  // argument.
  QObject::connect(scGPCharGlyphButton_History, &QPushButton::clicked, this, [this]() { ShowPage(Page_Cronologia); });
  QObject::connect(scGPCharGlyphButton_AdminArea, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_AdminAreaClick(); });
  QObject::connect(scGPCharGlyphButton_Settings, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_SettingsClick(); });
  QObject::connect(scGPCharGlyphButton_Security, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_SecurityClick(); });
  QObject::connect(scGPCharGlyphButton_FileFolder, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_FileFolderClick(); });
  QObject::connect(scGPCharGlyphButton_Connection, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_ConnectionClick(); });
  QObject::connect(scGPCharGlyphButton_Printers, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_PrintersClick(); });
  QObject::connect(scGPCharGlyphButton_about, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_aboutClick(); });
  QObject::connect(scGPCharGlyphButton_PrivacyPolicy, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_PrivacyPolicyClick(); });
  QObject::connect(scGPCharGlyphButton_EULA, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_EULAClick(); });
  QObject::connect(scGPButton_Update, &QPushButton::clicked, this, [this]() { scGPButton_UpdateClick(); });
  QObject::connect(scGPButton_DoUpdate, &QPushButton::clicked, this, [this]() { scGPButton_DoUpdateClick(); });
  QObject::connect(scGPButton_reboot, &QPushButton::clicked, this, [this]() { scGPButton_rebootClick(); });
  QObject::connect(scGPButton_ExportLogs, &QPushButton::clicked, this, [this]() { scGPButton_ExportLogsClick(); });
  QObject::connect(scGPButton_SelPath, &QPushButton::clicked, this, [this]() { scGPButton_SelPathClick(); });
  QObject::connect(scGPButton_Elevate, &QPushButton::clicked, this, [this]() { scGPButton_ElevateClick(); });
  QObject::connect(scGPCharGlyphButton_RefreshPswd, &QPushButton::clicked, this,
                   [this]() { scGPCharGlyphButton_RefreshPswdClick(); });
  QObject::connect(scGPGlyphButton_addIPID, &QPushButton::clicked, this, [this]() { scGPGlyphButton_addIPIDClick(); });
  // Enter in the field does the same as the plus button, through the same handler, so both ways of
  // adding an entry get the same treatment.
  QObject::connect(scGPEdit_RestrictIDIP, &QLineEdit::returnPressed, this, [this]() { scGPGlyphButton_addIPIDClick(); });
  QObject::connect(scGPGlyphButton_RemovePID, &QPushButton::clicked, this,
                   [this]() { scGPGlyphButton_RemovePIDClick(); });
  // The pressed button is passed along as an argument, so ClickConnettiButton learns from its
  // caller which button is meant and does not have to ask sender(), which would be of no use
  // inside a lambda like this.
  QObject::connect(BT_connetti, &QPushButton::clicked, this, [this]() { ClickConnettiButton(BT_connetti); });
  WireConnectPanel();
  QObject::connect(scGPCharGlyphButton_Anonymous, &QPushButton::clicked, this,
                   [this]() { operatorLogin_->scGPCharGlyphButton_AnonymousClick(); });
  // Menu entries are QAction objects, which report a choice through triggered; the clicked signal
  // used above belongs to buttons.
  QObject::connect(Chat1, &QAction::triggered, this, [this]() { Chat1Click(); });
  QObject::connect(CloseConnection1, &QAction::triggered, this, [this]() { CloseConnection1Click(); });
}
