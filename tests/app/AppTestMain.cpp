// The application's tests run inside one Qt application object, as the program does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KorvaneApplication.h"
#include "ModalActionsListener.h"

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TKorvaneApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new qttest::CancelModalActionsAfterEachTest);
  return RUN_ALL_TESTS();
}
