// The profile manager window: list, buttons and the edit road through EditProfile.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "AppDialogs.h"
#include "DialogsTestSupport.h"
#include "TempHome.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/ModalResult.h"
#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/uFrmProfili.h"

using dlgtest::WhenModal;

namespace {

class ProfileListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test meets the window as the program's first use of it, also when tests repeat.
    FreeDialogForms();
    CreateDialogForms();
    mgr.SaveProfile("Uno", 0x4041, {"a"});
    mgr.SaveProfile("Due", 0, {"b"});
    mgr.SaveProfile("Tre", 0, {"c"});
  }
  void TearDown() override { TAppDialogs::Reset(); }

  QStringList Entries() const {
    QStringList names;
    for (int i = 0; i < FrmProfili->profilesList->count(); ++i) names << FrmProfili->profilesList->item(i)->text();
    return names;
  }
  // A real mouse click on entry `row` of the list.
  void ClickEntry(int row) {
    QListWidget* lb = FrmProfili->profilesList;
    QRect r = lb->visualItemRect(lb->item(row));
    QTest::mouseClick(lb->viewport(), Qt::LeftButton, {}, r.center());
  }

  TempHome home;
  dlgtest::MessageRecorder boxes;
  TTSManager mgr;
};

TEST_F(ProfileListWindowTest, LayoutAndRefill) {
  EXPECT_EQ(FrmProfili->windowTitle(), QString("Profili "));
  EXPECT_EQ(FrmProfili->findChild<QPushButton*>("selectButton")->text(), QString("Seleziona"));
  EXPECT_EQ(FrmProfili->findChild<QPushButton*>("editButton")->text(), QString("Modifica/Elimina"));
  EXPECT_EQ(FrmProfili->findChild<QPushButton*>("closeButton")->text(), QString("Chiudi"));
  EXPECT_EQ(FrmProfili->findChild<QWidget*>("buttonsPanel")->height(), 45);

  FrmProfili->SetTSManager(&mgr);
  EXPECT_EQ(Entries(), (QStringList{"Uno", "Due", "Tre"}));
  EXPECT_EQ(FrmProfili->TSManager, &mgr);
  FrmProfili->SetTSManager(nullptr);
  EXPECT_TRUE(Entries().isEmpty());
  EXPECT_EQ(FrmProfili->TSManager, nullptr);
}

TEST_F(ProfileListWindowTest, SelectOnAClickedEntryClosesWithOkAndGivesTheName) {
  FrmProfili->SetTSManager(&mgr);
  int result = -1;
  std::string chosen;
  bool enabledBefore = true;
  WhenModal(FrmProfili, [&] {
    enabledBefore = FrmProfili->selectButton->isEnabled() || FrmProfili->editButton->isEnabled();
    ClickEntry(1);
    FrmProfili->selectButton->click();
  });
  result = FrmProfili->exec();
  chosen = FrmProfili->SelectedName();
  // The buttons start disabled (first use of the window in this run) and a click enables them.
  EXPECT_FALSE(enabledBefore);
  EXPECT_EQ(result, kMrOk);
  EXPECT_EQ(chosen, "Due");
  EXPECT_TRUE(FrmProfili->selectButton->isEnabled());
  EXPECT_TRUE(FrmProfili->editButton->isEnabled());

  // After a refill nothing is selected: "Seleziona" does nothing, "Chiudi" closes with Ignore.
  FrmProfili->SetTSManager(&mgr);
  WhenModal(FrmProfili, [&] {
    FrmProfili->selectButton->click();
    result = FrmProfili->isVisible() ? -2 : -3;
    FrmProfili->closeButton->click();
  });
  int closed = FrmProfili->exec();
  EXPECT_EQ(result, -2);  // still open after "Seleziona"
  EXPECT_EQ(closed, kMrIgnore);
  EXPECT_EQ(FrmProfili->SelectedName(), "");
}

TEST_F(ProfileListWindowTest, ModifyRenamesThroughTheProfileDialogAndRefills) {
  FrmProfili->SetTSManager(&mgr);
  WhenModal(FrmProfili, [&] {
    ClickEntry(2);
    WhenModal(DlgShortCut, [] {
      DlgShortCut->profileNameEdit->setText("Quattro");
      DlgShortCut->saveButton->click();
    });
    FrmProfili->editButton->click();  // runs the profile dialog to its end
    FrmProfili->closeButton->click();
  });
  EXPECT_EQ(FrmProfili->exec(), kMrIgnore);
  EXPECT_EQ(Entries(), (QStringList{"Uno", "Due", "Quattro"}));
  TTSManager other;
  other.LoadProfiles();
  EXPECT_EQ(other.profiles.Name(2), "Quattro");
}

TEST_F(ProfileListWindowTest, ModifyWithoutSelectionDoesNothing) {
  FrmProfili->SetTSManager(&mgr);
  FrmProfili->editProfile();  // would open the profile dialog if it did anything
  EXPECT_EQ(Entries(), (QStringList{"Uno", "Due", "Tre"}));
}

}  // namespace
