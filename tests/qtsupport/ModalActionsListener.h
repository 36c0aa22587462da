#pragma once
// For the mains of the Qt tests: after every test, the modal actions it left waiting are dropped.
#include <gtest/gtest.h>

#include "WhenModal.h"

namespace qttest {

class CancelModalActionsAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { CancelModalActions(); }
};

}  // namespace qttest
