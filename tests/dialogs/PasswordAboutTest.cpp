// The password prompt, the About box with its link, and opening pages in the browser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <vector>

#include "DialogsTestSupport.h"
#include "FakeXdgOpen.h"
#include "Waits.h"
#include "dialogs/DialogForms.h"
#include "dialogs/WebLinks.h"
#include "dialogs/uAbout.h"
#include "dialogs/uPwd.h"

using dlgtest::WhenModal;
using qttest::WaitUntilActive;

namespace {

// Each control is looked up by its object name, so renaming one in the form breaks this test. The
// echo mode keeps the typed text hidden, and the default OK button is what Enter presses in the
// next test.
TEST(PasswordPrompt, LayoutAndTexts) {
  CreateDialogForms();
  EXPECT_EQ(FrmPwd->windowTitle(), QString("Korvane3"));
  EXPECT_EQ(FrmPwd->size(), QSize(299, 172));
  EXPECT_EQ(FrmPwd->findChild<QLabel*>("promptLabel")->text(), QString("Digitare Password"));
  auto* edit = FrmPwd->findChild<QLineEdit*>("passwordEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  auto* ok = FrmPwd->findChild<QPushButton*>("okButton");
  EXPECT_EQ(ok->text(), QString("OK"));
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(FrmPwd->findChild<QPushButton*>("cancelButton")->text(), QString("Annulla"));
}

// The field is filled before Prompt runs, and atOpen starts as "x". An empty atOpen therefore
// proves that Prompt clears the field on every opening, rather than the value merely being left
// untouched.
TEST(PasswordPrompt, OkGivesTheTrimmedTextAndEveryOpeningStartsEmpty) {
  CreateDialogForms();
  FrmPwd->passwordEdit->setText("left over");
  QString atOpen = "x";
  bool focused = false;
  WhenModal(FrmPwd, [&] {
    atOpen = FrmPwd->passwordEdit->text();
    // The keys go where the focus is once the window is active, which the display makes it a
    // moment after it is mapped.
    focused = WaitUntilActive(FrmPwd) && FrmPwd->passwordEdit->hasFocus();
    // Typed for real into the focused field, with blanks around it; Enter presses the default.
    QTest::keyClicks(FrmPwd->passwordEdit, "  Segreto");
    // insert puts the character in directly at the cursor, after the typed text and before the
    // trailing blank.
    FrmPwd->passwordEdit->insert(QString::fromUtf8("\xC3\xA8"));  // no key of the test keyboard types it
    QTest::keyClicks(FrmPwd->passwordEdit, " ");
    QTest::keyClick(FrmPwd->passwordEdit, Qt::Key_Return);
  });
  // Prompt shows the dialog modally. The body given to WhenModal runs while it is open, and Enter
  // ends it.
  std::optional<std::string> typed = FrmPwd->Prompt();
  EXPECT_EQ(atOpen, QString());
  EXPECT_TRUE(focused);
  ASSERT_TRUE(typed.has_value());
  // The blanks typed before and after the text are trimmed. The two UTF-8 bytes inserted above
  // come back as the single byte shown.
  EXPECT_EQ(*typed, "Segreto\xE8");  // 8-bit text
  // The field is emptied again on closing, so the typed text does not stay in the widget.
  EXPECT_EQ(FrmPwd->passwordEdit->text(), QString());
}

// A refusal gives an empty optional, which is different from an accepted empty password. Both the
// Annulla button and Escape are checked, each on its own opening.
TEST(PasswordPrompt, AnnullaAndEscapeGiveNothing) {
  CreateDialogForms();
  WhenModal(FrmPwd, [] {
    FrmPwd->passwordEdit->setText("abc");
    FrmPwd->cancelButton->click();
  });
  EXPECT_FALSE(FrmPwd->Prompt().has_value());
  WhenModal(FrmPwd, [] {
    FrmPwd->passwordEdit->setText("abc");
    QTest::keyClick(FrmPwd, Qt::Key_Escape);
  });
  EXPECT_FALSE(FrmPwd->Prompt().has_value());
  // The field is also emptied after a cancelled prompt.
  EXPECT_EQ(FrmPwd->passwordEdit->text(), QString());
}

// Trimming "   " leaves nothing, but OK still returns a value holding an empty string, not the
// empty optional that Annulla gives.
TEST(PasswordPrompt, BlanksOnlyGiveAnEmptyPassword) {
  CreateDialogForms();
  WhenModal(FrmPwd, [] {
    FrmPwd->passwordEdit->setText("   ");
    FrmPwd->okButton->click();
  });
  std::optional<std::string> typed = FrmPwd->Prompt();
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(*typed, "");
}

// VersionText drops the first character, whatever it is, and joins the remaining digits with dots
// after "v.": "m3402" gives "v.3.4.0.2". A code too short for four digits gives an empty string.
// The last line pins kVersionCode, which the About box test's expected text depends on.
TEST(AboutBox, VersionText) {
  EXPECT_EQ(VersionText("m3402"), QString("v.3.4.0.2"));
  EXPECT_EQ(VersionText("x1234"), QString("v.1.2.3.4"));
  EXPECT_EQ(VersionText("m34"), QString());
  EXPECT_STREQ(kVersionCode, "m3402");
}

TEST(AboutBox, EveryShowShowsTheSameVersionAndOkCloses) {
  CreateDialogForms();
  EXPECT_EQ(frmAbout->windowTitle(), QString("Informazioni"));
  EXPECT_EQ(frmAbout->size(), QSize(410, 311));
  QLabel* name = frmAbout->findChild<QLabel*>("titleLabel");
  EXPECT_EQ(name->text(), QString("Korvane3"));
  EXPECT_EQ(name->font().pointSize(), 18);
  EXPECT_EQ(frmAbout->findChild<QLabel*>("developedByLabel")->text(), QString("Sviluppato da"));
  EXPECT_EQ(frmAbout->findChild<QLabel*>("makerLinkLabel")->cursor().shape(), Qt::PointingHandCursor);
  // On the first showing the label is overwritten with "changed". The second showing must still
  // read "v.3.4.0.2", which proves the About box sets the version text each time it is shown.
  for (int i = 0; i < 2; ++i) {
    QString shown;
    WhenModal(frmAbout, [&] {
      shown = frmAbout->versionLabel->text();
      frmAbout->versionLabel->setText("changed");
      QTest::keyClick(frmAbout, Qt::Key_Return);  // "OK" is the default button
    });
    // Return presses the default OK button, so exec ends with Accepted.
    EXPECT_EQ(frmAbout->exec(), QDialog::Accepted);
    EXPECT_EQ(shown, QString("v.3.4.0.2"));
  }
}

// Takes the URLs the desktop is asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // While registered as the handler for both schemes, this object's open slot receives every http
  // or https URL passed to QDesktopServices::openUrl, and no browser is started.
  UrlCatcher() {
    QDesktopServices::setUrlHandler("https", this, "open");
    QDesktopServices::setUrlHandler("http", this, "open");
  }
  // The handlers are removed here so that later openUrl calls do not reach an object that no
  // longer exists.
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
  }
  // Holds the URLs in the order they were opened. The tests check both the count and the exact
  // URL.
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

// A real mouse click on the label must open exactly one URL, and it must equal MakerSiteAddress().
TEST(AboutBox, ClickOnTheMakersNameOpensItsSite) {
  CreateDialogForms();
  UrlCatcher catcher;
  WhenModal(frmAbout, [] {
    QTest::mouseClick(frmAbout->makerLinkLabel, Qt::LeftButton);
    frmAbout->okButton->click();
  });
  frmAbout->exec();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl(MakerSiteAddress()));
}

// URLEncode turns the space into %20 and writes the two UTF-8 bytes as %C3%A8. The scheme,
// slashes, "?" and "=" are left as they are. toEncoded checks the form OpenURL actually handed
// over, not a decoded copy.
TEST(WebLinks, AddressesAreEncodedAndOpened) {
  UrlCatcher catcher;
  EXPECT_EQ(URLEncode("https://host.example/una pagina?x=\xC3\xA8"),
            QString("https://host.example/una%20pagina?x=%C3%A8"));
  OpenURL("https://host.example/una pagina");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].toEncoded(), QByteArray("https://host.example/una%20pagina"));
  EXPECT_TRUE(QUrl(MakerSiteAddress()).host().endsWith(".example"));
}

// True once every opener started by OpenInBrowser has ended and been cleaned up.
bool OpenersDone() {
  // qWaitFor keeps processing events and polls until no QProcess is left among the application's
  // children. It gives up with false after 10000 ms.
  return QTest::qWaitFor([] { return qApp->findChildren<QProcess*>().isEmpty(); }, 10000);
}

// The browser's opener is xdg-open when there is one (its exit code tells whether a browser took
// the page), else Qt's own search, which finds no browser on the test's PATH.
TEST(WebLinks, OpenInBrowserReportsWhenNothingShowsThePage) {
  // Exit 0 means a browser took the page, so the failure callback must not run. Any other exit, or
  // no xdg-open at all, must call it exactly once.
  const struct {
    int xdgOpenExit;
    bool failed;
  } cases[] = {{0, false}, {3, true}, {4, true}, {FakeXdgOpen::kMissing, true}};
  // The spaces in the path check that the file path survives the trip through a URL handed to the
  // opener.
  const QUrl page = QUrl::fromLocalFile("/percorso con spazi/aiuto.html");
  for (const auto& c : cases) {
    FakeXdgOpen opener(c.xdgOpenExit);
    int failures = 0;
    OpenInBrowser(page, [&failures] { ++failures; });
    ASSERT_TRUE(OpenersDone());
    EXPECT_EQ(failures, c.failed ? 1 : 0) << "xdg-open exit " << c.xdgOpenExit;
    // With no xdg-open the fake records no calls, so only the failure count is checked.
    if (c.xdgOpenExit == FakeXdgOpen::kMissing) continue;
    ASSERT_EQ(opener.Calls().size(), 1u);
    // The paths are compared rather than the raw argument, so any valid encoding of the spaces
    // passes.
    EXPECT_EQ(QUrl(QString::fromStdString(opener.Calls()[0])).toLocalFile(), page.toLocalFile());
  }
}

// Three cases run in turn. A missing file is reported with its path and no opener runs. An
// existing file is opened without a message. An opener exit of 3 is reported as no browser, again
// with the path.
TEST(WebLinks, HelpPageMissingOrWithoutBrowserIsToldWithItsPath) {
  TempDir dir;
  const QString file = QString::fromStdString((dir.path() / kHelpPageName).string());
  std::vector<QString> told;
  auto tell = [&told](const QString& m) { told.push_back(m); };
  {
    FakeXdgOpen opener(0);
    OpenHelpPage(file, tell);  // not there: no opener is run
    ASSERT_TRUE(OpenersDone());
    EXPECT_TRUE(opener.Calls().empty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains(QString::fromUtf8("non è stata trovata"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(file));
  }
  // The page is created only now, so the blocks below find it on disk.
  std::ofstream(file.toStdString()) << "<html lang=\"it\"></html>";
  // The list is cleared so that the counts below cover only this run's messages.
  told.clear();
  {
    FakeXdgOpen opener(0);
    OpenHelpPage(file, tell);
    ASSERT_TRUE(OpenersDone());
    EXPECT_TRUE(told.empty());
    ASSERT_EQ(opener.Calls().size(), 1u);
    EXPECT_EQ(QUrl(QString::fromStdString(opener.Calls()[0])), QUrl::fromLocalFile(file));
  }
  {
    FakeXdgOpen opener(3);
    OpenHelpPage(file, tell);
    ASSERT_TRUE(OpenersDone());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("nessun browser")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(file));
  }
}

}  // namespace

#include "PasswordAboutTest.moc"
