// The list file of a mosaic's images.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emos.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::TempDir;

class EmosListFileTest : public ::testing::Test {
protected:
  // Reads a list file of that text; the names, or nothing when the call returned null.
  std::vector<std::string> Read(const std::string &text, int32_t &number, ErrorSlot &err) {
    const std::string path = dir_ / "images.lst";
    taviron::testing::WriteText(path, text);
    Estr_StringList *list = readFileListFromFile(path.c_str(), &number, &err);
    std::vector<std::string> names;
    for (int32_t i = 0; list && i < list->count; ++i) names.emplace_back(list->strings[i]);
    estr_StringListDelete(list, nullptr);
    return names;
  }
  TempDir dir_{"taviron_emos"};
};

TEST_F(EmosListFileTest, NamesAndTheSecondLinesNumber) {
  int32_t number = -1;
  ErrorSlot err;
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Read(" 2 x \n 0 x \n 1    a \n 2    b \n", number, err));
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(0, number);
  // Names of 255 characters are read whole; the lines need not end where the fields do.
  const std::string longest(255, 'n');
  EXPECT_EQ((std::vector<std::string>{longest}), Read("1 list 7 x 1 " + longest, number, err));
  EXPECT_EQ(7, number);
  // A count of 0: no list, no report.
  EXPECT_TRUE(Read(" 0 x \n", number, err).empty());
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(EmosListFileTest, BadListsAreReadErrors) {
  const std::string tooLong(300, 'n');
  const char *cases[] = {
      "",                              // no first line
      " 2 x \n 0 x \n 1    a \n",      // a missing image line
      " 2 x \n 0 x \n 1    a \n b \n", // an image line without its number
      " 2 x \n",                       // no second line
      " 1001 x \n",                    // more images than a list holds
      " -1 x \n",                      // a negative count
      " 99999999999999999999 x \n",    // a count beyond any integer
      " 2 \n",                         // a first line without its word
  };
  for (const char *text : cases) {
    int32_t number = 5;
    ErrorSlot err;
    EXPECT_TRUE(Read(text, number, err).empty()) << text;
    EXPECT_TRUE(Reported(err, "readFileListFromFile", 2, "Error in reading file\n")) << text << Chain(err);
    EXPECT_EQ(5, number) << text;
  }
  int32_t number = 0;
  ErrorSlot err;
  EXPECT_TRUE(Read(" 1 x \n 0 x \n 1 " + tooLong + "\n", number, err).empty());
  EXPECT_TRUE(Reported(err, "readFileListFromFile", 2, "Error in reading file\n")) << Chain(err);
  const std::string missing = dir_ / "none.lst";
  EXPECT_EQ(nullptr, readFileListFromFile(missing.c_str(), &number, &err));
  EXPECT_TRUE(Reported(err, "readFileListFromFile", 1, "Error reported from function efio_Open"))
      << Chain(err);
}

TEST_F(EmosListFileTest, ExhaustedHeap) {
  const std::string path = dir_ / "images.lst";
  taviron::testing::WriteText(path, " 2 x \n 0 x \n 1    a \n 2    b \n");
  Estr_StringList *list = nullptr;
  int32_t number = 0;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (list = readFileListFromFile(path.c_str(), &number, e)) != nullptr;
      },
      [&] { estr_StringListDelete(list, nullptr); });
}

} // namespace
