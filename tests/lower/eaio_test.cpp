// Asynchronous transfers on a simulated tape.
#include "eaio.h"
#include "etdv.h"
#include "lower_testing.h"

#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

class Eaio : public ::testing::Test {
protected:
  void SetUp() override {
    Etdv_SimSettings settings{};
    settings.minimumBlockSize = 1;
    settings.maximumBlockSize = 1024;
    settings.readErrorAt = 2;
    settings.readError = EIO;
    ASSERT_EQ(etdv_SimFormat(file_.c_str(), &settings), 0);
    handle_ = etdv_Open(("sim:" + file_).c_str(), ETDV_ACCESS_READ_WRITE);
    ASSERT_GT(handle_, 0);
    request_ = eaio_RequestCreate();
    ASSERT_NE(request_, nullptr);
  }
  void TearDown() override {
    eaio_TestDelayCompletion(0);
    eaio_RequestFree(request_);
    etdv_Close(handle_);
  }

  taviron::testing::TempDir dir_{"eaio_test"};
  std::string file_ = dir_ / "tape.sim";
  int32_t handle_ = -1;
  Eaio_Request *request_ = nullptr;
  char buffer_[64] = "0123456789";
};

TEST_F(Eaio, TransfersUnderWayThenDone) {
  EXPECT_EQ(eaio_Error(request_), EAIO_NOT_STARTED);
  eaio_TestDelayCompletion(100);
  request_->buffer = buffer_;
  request_->count = 10;
  ASSERT_EQ(eaio_Awrite(handle_, request_), 0);
  EXPECT_EQ(eaio_Error(request_), EAIO_INPROGRESS);
  EXPECT_EQ(eaio_Return(request_), -1);
  EXPECT_EQ(eaio_Awrite(handle_, request_), -1); // one at a time
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(eaio_Swrite(handle_, request_), -1);
  Eaio_Request *list[1] = {request_};
  EXPECT_EQ(eaio_Suspend(1, list), 0);
  EXPECT_EQ(eaio_Error(request_), 0);
  EXPECT_EQ(eaio_Return(request_), 10);
  ASSERT_EQ(eaio_Swrite(handle_, request_), 0); // synchronous: done inside the call
  EXPECT_EQ(eaio_Return(request_), 10);
  ASSERT_EQ(etdv_SetPosition(handle_, ETDV_REWIND, 0), 0);
  // Reads: the first record, then the injected error.
  request_->count = sizeof buffer_;
  ASSERT_EQ(eaio_Aread(handle_, request_), 0);
  EXPECT_EQ(eaio_Suspend(1, list), 0);
  EXPECT_EQ(eaio_Return(request_), 10);
  ASSERT_EQ(eaio_Sread(handle_, request_), 0);
  EXPECT_EQ(eaio_Error(request_), EIO);
  EXPECT_EQ(eaio_Return(request_), 0);
  // Freed with a transfer under way: the free waits for it.
  ASSERT_EQ(eaio_Aread(handle_, request_), 0);
}

// A request marked under way by hand (no transfer of its worker runs) is never waited on: alone it
// is refused, beside a transfer under way the wait is for that transfer.
TEST_F(Eaio, SuspendWaitsOnlyForTransfersUnderWay) {
  request_->buffer = buffer_;
  request_->count = 10;
  Eaio_Request *finished = eaio_RequestCreate(), *fresh = eaio_RequestCreate();
  ASSERT_NE(finished, nullptr);
  ASSERT_NE(fresh, nullptr);
  *finished = *request_; // buffer and count; no worker yet
  ASSERT_EQ(eaio_Awrite(handle_, finished), 0);
  Eaio_Request *one[1] = {finished};
  ASSERT_EQ(eaio_Suspend(1, one), 0);
  for (Eaio_Request *marked : {finished, fresh}) { // with an idle worker, and without one
    marked->error = EAIO_INPROGRESS;
    Eaio_Request *alone[1] = {marked};
    errno = 0;
    EXPECT_EQ(eaio_Suspend(1, alone), -1);
    EXPECT_EQ(errno, EINVAL);
    eaio_TestDelayCompletion(20);
    ASSERT_EQ(eaio_Awrite(handle_, request_), 0);
    Eaio_Request *beside[2] = {marked, request_};
    EXPECT_EQ(eaio_Suspend(2, beside), 0);
    EXPECT_EQ(eaio_Error(request_), 0);
    EXPECT_EQ(eaio_Return(request_), 10);
    marked->error = EAIO_NOT_STARTED;
  }
  eaio_RequestFree(finished);
  eaio_RequestFree(fresh);
}

TEST_F(Eaio, BadArguments) {
  EXPECT_EQ(eaio_Aread(handle_, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  request_->buffer = nullptr;
  request_->count = 4;
  EXPECT_EQ(eaio_Aread(handle_, request_), -1);
  request_->buffer = buffer_;
  request_->count = 0;
  EXPECT_EQ(eaio_Sread(handle_, request_), -1);
  EXPECT_EQ(eaio_Suspend(0, nullptr), -1);
  Eaio_Request *none[1] = {nullptr};
  EXPECT_EQ(eaio_Suspend(1, none), -1);
  EXPECT_EQ(eaio_Error(nullptr), EINVAL);
  EXPECT_EQ(eaio_Return(nullptr), -1);
  request_->count = 4;
  ASSERT_EQ(eaio_Sread(-5, request_), 0); // a handle that is not open: the transfer's error
  EXPECT_EQ(eaio_Error(request_), EBADF);
  eaio_RequestFree(nullptr);
}

} // namespace
