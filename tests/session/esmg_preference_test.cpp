// The preference and configuration-database service: through the test session manager in another
// process, in a session manager (this process), and in a batch run.
#include "esmg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session_fixture.h"
#include "ecfg.h"
#include "emsc.h"
#include "epmg.h"
#include "eprf.h"
#include "eprn.h"
#include "ewin.h"
#include "taviron_testing.h"

namespace {

// Adds two things to the session fixture: the environment variables set by the tests are cleared
// afterwards, and files can be written into the fixture's folder. The environment belongs to the
// whole process, so a variable left set would change what a later test reads.
class Preferences : public taviron::testing::SessionFixture {
protected:
  // Unsetting a variable that was never set does no harm, so the whole list is cleared whatever
  // the test used. The base teardown still has to be called, because this override replaces it.
  void TearDown() override {
    for (const char *variable : {"TAVIRON_BATCH_RUN", "NORIX_PREFERENCES_PATH", "NORIX_CFG_PATH",
                                 "TAVIRON_PRINTER_TABLE"})
      unsetenv(variable);
    SessionFixture::TearDown();
  }
  // Gives back the full path by value. A caller that takes c_str() of the result directly may use
  // the pointer only within the same full expression, as the setenv calls for the printer table
  // do.
  std::string Write(const std::string &name, const std::string &text) const {
    const std::string file = dir_ + "/" + name;
    taviron::testing::WriteText(file, text);
    return file;
  }
};

// Whether the chain holds a report of the reporter with the code and message.
bool ChainHas(const Eerr_ErrorReport *chain, const char *reporter, int32_t code,
              const std::string &message) {
  // The reports form a linked list, and one report must match in all three parts, with the message
  // equal to the last character. Reports without a reporter or message are passed over. A null
  // chain gives false, so a check for a report also fails when nothing was reported.
  for (; chain; chain = chain->next)
    if (chain->reporter && std::strcmp(chain->reporter, reporter) == 0 && chain->code == code &&
        chain->message && message == chain->message)
      return true;
  return false;
}

// The record borrows its three names, and the casts are there because its fields are not const.
// Everything else starts at zero, including valueType and flags, so a put has to set the type and
// value itself. Tests free the answer's string, not these names.
Epmg_Preference Key(const char *className, const char *category, const char *name) {
  Epmg_Preference record{};
  record.className = const_cast<char *>(className);
  record.category = const_cast<char *>(category);
  record.name = const_cast<char *>(name);
  return record;
}

// Copies the strings out so that the list can be deleted before or after the comparison. A null
// list gives an empty vector, the same as a list with no strings, and a null string becomes an
// empty one.
std::vector<std::string> Strings(const Estr_StringList *list) {
  std::vector<std::string> out;
  for (int32_t i = 0; list && i < list->count; ++i) out.emplace_back(list->strings[i] ? list->strings[i] : "");
  return out;
}

// Each setting has the form class/category/name=type:value. The digit before the colon decides how
// the text is read: 1 is a string, 2 a number, 3 a boolean, 4 an enumeration and 5 an unsigned
// integer.
TEST_F(Preferences, AnswersOfTheSessionManagerByType) {
  StartManager({"--pref", "preferences/zav/flag=3:0.7", "--pref", "preferences/zav/on=3:1.0",
                "--pref", "preferences/zav/count=2:2.5", "--pref", "preferences/zav/name=1:hello",
                "--pref", "preferences/zav/mode=4:fast", "--pref", "preferences/zav/big=5:4294967295",
                "--pref", "printers/lp0/model=1:Laser"});
  Connect("prefs", ESMG_CONNECT_APPLICATION);
  // The same chain is passed to every call, so the single null check after the typed getters
  // covers all four of them.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(epmg_GetBooleanPreference("zav", "flag", 1, &err), 0); // 0.7 truncates to 0
  EXPECT_EQ(epmg_GetBooleanPreference("zav", "on", 0, &err), 1);
  EXPECT_EQ(epmg_GetNumberPreference("zav", "count", 0, &err), 2.5);
  // String and enumeration answers are heap blocks that the caller owns, hence the free after each
  // one.
  char *text = epmg_GetStringPreference("zav", "name", nullptr, &err);
  EXPECT_STREQ(text, "hello");
  emsc_HeapFree(text);
  text = epmg_GetEnumPreference("zav", "mode", nullptr, &err);
  EXPECT_STREQ(text, "fast");
  emsc_HeapFree(text);
  EXPECT_EQ(err, nullptr);
  // The value is 2^32 - 1, the largest that 32 unsigned bits hold. It would not survive a passage
  // through a signed 32-bit integer.
  Epmg_Preference big = Key(EPMG_DEFAULT_CLASS, "zav", "big");
  esmg_GetPreference(&big, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(big.valueType, EPMG_TYPE_UNSIGNED);
  EXPECT_EQ(big.value.unsignedInteger, 4294967295u);
  // A configuration class is asked of the session manager too.
  Epmg_Preference model = Key("printers", "lp0", "model");
  esmg_GetPreference(&model, &err);
  EXPECT_STREQ(model.value.string, "Laser");
  emsc_HeapFree(model.value.string);

  // The fallback comes back as a heap block too, not as the pointer passed in, so the caller frees
  // the result the same way whether or not the preference was found.
  text = epmg_GetStringPreference("zav", "missing", "fallback", &err);
  EXPECT_STREQ(text, "fallback");
  emsc_HeapFree(text);
  // One failed lookup leaves a report from each layer it passed through: the request itself, the
  // get above it, and the getter that chose the fallback. The fallback therefore doesn't hide the
  // failure.
  EXPECT_TRUE(ChainHas(err, "esmg_GetPreference", 2, "Couldn't find category : zav or Name : missing"));
  EXPECT_TRUE(ChainHas(err, "esmg_PreferenceGet", 2696, "esmg_PreferenceGet failed"));
  EXPECT_TRUE(ChainHas(err, "smPrefGet", 1268, "esmg_PreferenceGet failed"));
  eerr_DeleteErrorReportEx(&err);
  // On failure this form sets the caller's pointer to null instead of clearing the record. The
  // record is on the stack, so losing the pointer loses nothing. The null category and name are
  // printed as NULL in the message.
  Epmg_Preference unnamed = Key(EPMG_DEFAULT_CLASS, nullptr, nullptr);
  Epmg_Preference *pointer = &unnamed;
  esmg_PreferenceGet(&pointer, &err);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_GetPreference", 2, "Couldn't find category : NULL or Name : NULL"));
  eerr_DeleteErrorReportEx(&err);

  std::vector<Esmg_Protocol *> waits = Received("WAIT", 10);
  // Fatal, because waits[1] is read next and would lie outside the vector if fewer requests had
  // arrived.
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[1]->type, 16); // after the connection's own "zav"/"tmpdir"
  // The getter was given no class, so the request carries the default one. Words 2, 3 and 4 hold
  // the class, category and name.
  EXPECT_STREQ(waits[1]->w[2].s, EPMG_DEFAULT_CLASS);
  EXPECT_STREQ(waits[1]->w[3].s, "zav");
  EXPECT_STREQ(waits[1]->w[4].s, "flag");
  Free(waits);
}

// A string answer that cannot be copied (out of memory) is reported, and the reply that carried
// it goes with the call: it was left on the heap.
TEST_F(Preferences, StringAnswersThatCannotBeCopiedLeaveNothingBehind) {
  StartManager({"--pref", "preferences/zav/name=1:hello"});
  Connect("starved", ESMG_CONNECT_APPLICATION);
  Eerr_ErrorReport *err = nullptr;
  // One undisturbed call shows that the request works before allocations are made to fail. It also
  // means that a block allocated on first use and kept afterwards is not counted against the calls
  // in the loop.
  Epmg_Preference warm = Key(EPMG_DEFAULT_CLASS, "zav", "name");
  esmg_GetPreference(&warm, &err);
  ASSERT_EQ(err, nullptr);
  ASSERT_STREQ(warm.value.string, "hello");
  emsc_HeapFree(warm.value.string);
  bool failed = false;
  // Makes the first allocation fail, then the second, and so on. Once n is larger than the number
  // of allocations in the call, nothing fails and the complete answer must come back.
  for (int64_t n = 1; n < 60; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    Epmg_Preference record = Key(EPMG_DEFAULT_CLASS, "zav", "name");
    const int64_t live = emsc_TestLiveBlocks();
    {
      // The failure is armed only inside this block, so the checks and the clean-up after it
      // allocate normally.
      taviron::testing::FailAllocation fail(n);
      esmg_GetPreference(&record, &err);
    }
    if (err) {
      failed = true;
      // A type of 0 marks a record without a value, so there is no string to free on this branch.
      EXPECT_EQ(record.valueType, 0);
    } else {
      EXPECT_STREQ(record.value.string, "hello");
      emsc_HeapFree(record.value.string);
    }
    // The reports go before the blocks are counted, so that a difference can come only from what
    // the call itself left behind.
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(emsc_TestLiveBlocks(), live) << "blocks left on the heap";
  }
  // Guards against a loop that proves nothing: if no round had produced a report, the failure
  // branch would not have been tested.
  EXPECT_TRUE(failed);
}

// A process that found no session manager asks nobody: the service reports at once.
TEST_F(Preferences, UnconnectedApplicationGetsAReportNotAWait) {
  taviron::testing::CapturedOutput output;
  // No manager was started, so the connection finds none, and the process stays in the state that
  // the following requests depend on.
  esmg_SessionConnect("alone", ESMG_CONNECT_APPLICATION, nullptr);
  ASSERT_EQ(esmg_SessionIsStarted(), 0);
  Eerr_ErrorReport *err = nullptr;
  Epmg_Preference record = Key(EPMG_DEFAULT_CLASS, "zav", "tmpdir");
  esmg_GetPreference(&record, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_GetPreference", 1,
                       "Session Manager is not running!, can not get preference."));
  eerr_DeleteErrorReportEx(&err);
  // The default of 3.0 is returned and the failure is reported as well, so a caller that must tell
  // a default from a real answer has to look at the chain.
  EXPECT_EQ(epmg_GetNumberPreference("zav", "count", 3.0, &err), 3.0);
  EXPECT_TRUE(ChainHas(err, "smPrefGet", 1268, "esmg_PreferenceGet failed"));
  eerr_DeleteErrorReportEx(&err);
}

// Puts are posted without waiting for a reply, so this test reads what reached the manager. Word 5
// holds the value type, word 6 a string value, word 8 a numeric value as a double, and word 13 the
// record's flags.
TEST_F(Preferences, PutsTravelWithTheirNumbers) {
  StartManager({});
  Connect("putter", ESMG_CONNECT_APPLICATION);
  Eerr_ErrorReport *err = nullptr;
  Epmg_Preference flag = Key(EPMG_DEFAULT_CLASS, "zav", "flag");
  flag.valueType = EPMG_TYPE_BOOLEAN;
  flag.value.boolean = 1;
  esmg_PutPreference(&flag, &err);
  Epmg_Preference big = Key(EPMG_DEFAULT_CLASS, "zav", "big");
  big.valueType = EPMG_TYPE_UNSIGNED;
  big.value.unsignedInteger = 4294967295u;
  big.flags = 7;
  ecfg_PutPreference(&big, &err); // through the lower layer's method
  Epmg_Preference name = Key(EPMG_DEFAULT_CLASS, "zav", "name");
  name.valueType = EPMG_TYPE_STRING;
  name.value.string = const_cast<char *>("abc");
  // In an application the change goes to the manager as an ordinary put record of type 17, even
  // with no list of callbacks.
  esmg_BroadCastPreferenceChange(&name, nullptr);
  Epmg_Preference none = Key(EPMG_DEFAULT_CLASS, "zav", "none"); // no value type: not sent
  esmg_PutPreference(&none, &err);
  esmg_OpenPreferenceEditor();
  esmg_SaveUserPreference(&err);
  esmg_SaveGlobalPreference(&err);
  EXPECT_EQ(err, nullptr);
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  // The order is that of the calls: three puts as 17, then the editor as 52, the user save as 21
  // and the global save as 22. A fourth 17 would mean that the record without a value type had
  // been sent.
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{17, 17, 17, 52, 21, 22}));
  EXPECT_EQ(posts[0]->w[5].i, EPMG_TYPE_BOOLEAN);
  EXPECT_EQ(posts[0]->w[8].d, 1.0);
  EXPECT_EQ(posts[0]->w[13].i, 3); // a final word of 0 travels as 3
  // A double holds every 32-bit integer exactly, so the largest unsigned value arrives without
  // rounding.
  EXPECT_EQ(posts[1]->w[8].d, 4294967295.0);
  EXPECT_EQ(posts[1]->w[13].i, 7);
  EXPECT_STREQ(posts[2]->w[6].s, "abc");
  EXPECT_STREQ(posts[2]->w[4].s, "name");
  Free(posts);
}

// The application tests use only its address, as user data that must come back unchanged.
int callbackCalls = 0;
// Counts through the user data rather than a fixed variable, so each test can supply its own
// counter.
void Callback(void *userData, Epmg_Preference *) { ++*static_cast<int *>(userData); }

// A callback of an application registers with the session manager, which runs it by sending it
// back to the application's process when the preference changes.
TEST_F(Preferences, CallbacksOfAnApplicationComeBackFromTheManager) {
  StartManager({});
  Connect("listener", ESMG_CONNECT_APPLICATION);
  Eerr_ErrorReport *err = nullptr;
  // The address of the function and of its user data travel to the manager and back. They mean
  // something only in this process, which is why the manager has to return the record here rather
  // than run the callback itself.
  epmg_AddPreferenceCallback("zav", "color", Callback, &callbackCalls, &err);
  EXPECT_EQ(err, nullptr);
  Epmg_Preference color = Key(EPMG_DEFAULT_CLASS, "zav", "color");
  color.valueType = EPMG_TYPE_STRING;
  color.value.string = const_cast<char *>("red");
  esmg_PutPreference(&color, &err);
  Esmg_Protocol *run = esmg_WaitForProtocol(0, 20);
  ASSERT_NE(run, nullptr);
  // The returned record carries the two addresses in words 10 and 11 and the changed value in the
  // same words as a put, so the callback can be given the new preference without another request.
  EXPECT_EQ(run->w[10].p, reinterpret_cast<void *>(Callback));
  EXPECT_EQ(run->w[11].p, &callbackCalls);
  EXPECT_STREQ(run->w[4].s, "color");
  EXPECT_EQ(run->w[5].i, EPMG_TYPE_STRING);
  EXPECT_STREQ(run->w[6].s, "red");
  EXPECT_EQ(run->w[12].i, 0);
  esmg_FreeProtocol(run);
  // Only the class, category and name are filled in, and that is enough for the removal to be
  // sent.
  Epmg_PreferenceCallbackRecord record{};
  record.className = const_cast<char *>(EPMG_DEFAULT_CLASS);
  record.category = const_cast<char *>("zav");
  record.name = const_cast<char *>("color");
  esmg_RemovePreferenceCallback(&record, &err);
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  // Registration is 18, the put 17 and the removal 19, in the order of the calls.
  EXPECT_EQ(Types(posts), (std::vector<int32_t>{18, 17, 19}));
  Free(posts);
}

// A job's registrations are dropped without a report until the check is overridden. That is why
// the chain is still null after both calls, and only the second registration reaches the manager.
TEST_F(Preferences, JobRegistersNoCallbacksUnlessTold) {
  StartManager({});
  esmg_JobInit("quiet job", nullptr);
  ASSERT_EQ(esmg_SessionIsStarted(), 1);
  Eerr_ErrorReport *err = nullptr;
  epmg_AddPreferenceCallback("zav", "color", Callback, &callbackCalls, &err);
  EXPECT_EQ(esmg_OverrideJobPreferenceCheck(1), 1);
  epmg_AddPreferenceCallback("zav", "size", Callback, &callbackCalls, &err);
  EXPECT_EQ(err, nullptr);
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  // The single 18 is the registration made after the override. Fatal, because posts[1] is read
  // next.
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{10, 18}));
  EXPECT_STREQ(posts[1]->w[4].s, "size");
  Free(posts);
}

// The device classes of a session manager: answers without a database.
TEST_F(Preferences, DeviceClassesAnswerWithoutADatabase) {
  // From here on this process is itself the session manager, so no other process is asked.
  esmg_SessionCreate();
  // The node holds the tape's device path and then its name. It lives on the stack, and the setter
  // returns the very pointer it was given, so the list has to be taken back before the test ends.
  Esmg_TapeNode tape{nullptr, const_cast<char *>("/dev/st0"), const_cast<char *>("tape0")};
  EXPECT_EQ(esmg_SetLocalTapesDB(&tape), &tape);
  // The combination of answered and value selects the expected outcome: a string to compare, a
  // report, or neither. With answered 0 and an empty value the class or device isn't known here,
  // and the request passes without a report.
  struct Case {
    const char *className, *category, *key;
    // The expected return value. A 1 does not promise a value: an unknown key can give 1 together
    // with a report, so callers must check the chain as well.
    int32_t answered;
    const char *value; // null: a report
  };
  // Class names and tape names match in either case. TAPE0 finds tape0, and the answer is spelled
  // as in the tape list rather than as in the request.
  const Case cases[] = {
      {"CDROMS", "cd0", "host", 1, "."},
      {"cdroms", "cd0", "model", 1, "CD-ROM"},
      {"cdroms", "cd0", "DIRECTORY", 1, "cd0"},
      {"cdroms", nullptr, "device", 1, ""},
      {"cdroms", "cd0", "Device", 1, nullptr},
      {"tapes", "TAPE0", "model", 1, "tape0"},
      {"tapes", "tape0", "device", 1, "/dev/st0"},
      {"Tapes", "tape0", "host", 1, "."},
      {"tapes", "tape0", "speed", 0, nullptr},
      {"tapes", "tape9", "model", 0, ""},
      {"preferences", "zav", "model", 0, ""},
  };
  for (const Case &c : cases) {
    Epmg_Preference record = Key(c.className, c.category, c.key);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(esmg_GetPreferenceNT(&record, &err), c.answered) << c.className << " " << c.key;
    if (c.answered && c.value) {
      EXPECT_EQ(err, nullptr);
      EXPECT_EQ(record.valueType, EPMG_TYPE_STRING);
      EXPECT_STREQ(record.value.string, c.value) << c.key;
      emsc_HeapFree(record.value.string);
    } else if (!c.value) {
      // The report repeats the key with the letters the caller used. The pointer checks come first
      // so that a missing report fails the test instead of crashing it.
      EXPECT_TRUE(err && err->message &&
                  std::string(err->message) == std::string("Unknown preference: ") + c.key)
          << c.key;
    } else {
      EXPECT_EQ(err, nullptr);
    }
    eerr_DeleteErrorReportEx(&err);
  }
  // The session manager's own get answers a device class before any database.
  Epmg_Preference host = Key("CDROMS", "cd0", "host");
  Eerr_ErrorReport *err = nullptr;
  esmg_GetPreference(&host, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_STREQ(host.value.string, ".");
  emsc_HeapFree(host.value.string);
  // The tape node is a local variable, so the list must stop pointing at it before this function
  // returns.
  esmg_SetLocalTapesDB(nullptr);
}

// Covers the two ways to a printer's data: the raw device-mode blocks, and the single preferences
// worked out from them.
TEST_F(Preferences, PrintersComeFromThePrinterTable) {
  // Spaces around the bars don't count, as the Plotter line shows. The line named broken has a
  // word where the number of copies belongs, and is later expected not to be found. setenv copies
  // the path, so the temporary string may go once the call is done.
  setenv("TAVIRON_PRINTER_TABLE",
         Write("printers.tab", "# name | driver | port | copies | w | h | dpi x | dpi y | colour\n"
                               "Office Laser | PCL Driver | lpt1 | 2 | 210 | 297 | 600 | 300 | mono\n"
                               "broken | x | y | many | 1 | 1 | 1 | 1 | mono\n"
                               "Plotter|HPGL|usb0|1|900|1200|300|300|color\n")
             .c_str(),
         1);
  void *mode = nullptr, *names = nullptr;
  int32_t modeSize = 0, namesSize = 0;
  // Both blocks are allocated for the caller, who frees them separately.
  ASSERT_EQ(esmg_GetDevMode("Office Laser", &mode, &modeSize, &names, &namesSize), 1);
  ASSERT_EQ(modeSize, static_cast<int32_t>(sizeof(Eprn_DevMode)));
  EXPECT_STREQ(static_cast<Eprn_DevMode *>(mode)->deviceName, "Office Laser");
  const auto *block = static_cast<const unsigned char *>(names);
  // An 8-byte header, then the driver, device and port names, each with its terminating null: 10 +
  // 1, 12 + 1 and 4 + 1 bytes, 37 in all.
  ASSERT_EQ(namesSize, 8 + 11 + 13 + 5);
  // The header is four 16-bit words, low byte first. The first three are offsets from the start of
  // the block: the driver at 8, the device at 8 + 11 = 19 and the port at 19 + 13 = 32. The fourth
  // is 0.
  EXPECT_EQ(block[0] | block[1] << 8, 8);
  EXPECT_EQ(block[2] | block[3] << 8, 10 + 9);
  EXPECT_EQ(block[4] | block[5] << 8, 10 + 12 + 10);
  EXPECT_EQ(block[6] | block[7] << 8, 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(block + 8), "PCL Driver");
  EXPECT_STREQ(reinterpret_cast<const char *>(block + 19), "Office Laser");
  EXPECT_STREQ(reinterpret_cast<const char *>(block + 32), "lpt1");
  emsc_HeapFree(mode);
  emsc_HeapFree(names);
  // A failed call must reset its outputs. In the first round mode still holds the address of the
  // block freed just above, and a caller who freed it again would corrupt the heap.
  for (const char *none : {"file", "FILE", "eps", "broken", "elsewhere"}) {
    EXPECT_EQ(esmg_GetDevMode(none, &mode, &modeSize, &names, &namesSize), 0) << none;
    EXPECT_EQ(mode, nullptr);
    EXPECT_EQ(modeSize, 0);
  }
  EXPECT_EQ(esmg_GetDevMode(nullptr, &mode, &modeSize, &names, &namesSize), 0);

  struct Case {
    const char *key;
    // Selects the member of the value to compare. Strings and enumerations share the string
    // member, so both are recognised by a text that isn't null.
    int32_t type;
    double number;
    const char *text;
  };
  // The pixel totals are derived: 210 mm / 25.4 * 600 dpi = 4960.6 and 297 mm / 25.4 * 300 dpi =
  // 3507.9, both cut down to whole pixels rather than rounded. The word mono in the table is
  // answered as monochrome.
  const Case cases[] = {
      {"model", EPMG_TYPE_STRING, 0, "Office Laser"}, {"DEVICE", EPMG_TYPE_STRING, 0, "Office Laser"},
      {"mirror", EPMG_TYPE_BOOLEAN, 0, nullptr},     {"NumCopies", EPMG_TYPE_NUMBER, 2, nullptr},
      {"mediawidth", EPMG_TYPE_NUMBER, 210, nullptr}, {"mediaheight", EPMG_TYPE_NUMBER, 297, nullptr},
      {"unittype", EPMG_TYPE_ENUM, 0, "millimeter"}, {"densitywidth", EPMG_TYPE_NUMBER, 600, nullptr},
      {"densityheight", EPMG_TYPE_NUMBER, 300, nullptr}, {"dotsunittype", EPMG_TYPE_ENUM, 0, "inch"},
      {"totalpixelwidth", EPMG_TYPE_NUMBER, 4960, nullptr},
      {"totalpixelheight", EPMG_TYPE_NUMBER, 3507, nullptr},
      {"color", EPMG_TYPE_ENUM, 0, "monochrome"},     {"intenselevel", EPMG_TYPE_NUMBER, 1, nullptr},
  };
  for (const Case &c : cases) {
    Epmg_Preference record = Key("printers", "Office Laser", c.key);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(esmg_GetPreferenceNT(&record, &err), 1);
    EXPECT_EQ(err, nullptr) << c.key;
    EXPECT_EQ(record.valueType, c.type) << c.key;
    // The text is tested before the type, because string and enumeration answers are both heap
    // blocks that have to be freed.
    if (c.text) {
      EXPECT_STREQ(record.value.string, c.text) << c.key;
      emsc_HeapFree(record.value.string);
    } else if (c.type == EPMG_TYPE_NUMBER) {
      EXPECT_EQ(record.value.number, c.number) << c.key;
    } else {
      EXPECT_EQ(record.value.boolean, 0);
    }
    eerr_DeleteErrorReportEx(&err);
  }
  Epmg_Preference color = Key("Printers", "Plotter", "color");
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_GetPreferenceNT(&color, &err), 1);
  EXPECT_STREQ(color.value.string, "color");
  emsc_HeapFree(color.value.string);
  Epmg_Preference unknown = Key("printers", "Office Laser", "paper");
  // The return value is 1 even though the key is unknown: the printers class was recognised, and
  // the failure is told only by the report.
  EXPECT_EQ(esmg_GetPreferenceNT(&unknown, &err), 1);
  EXPECT_TRUE(ChainHas(err, "GetWindowsPrinterPreference", 1, "Unknown preference: paper"));
  eerr_DeleteErrorReportEx(&err);
  Epmg_Preference missing = Key("printers", "nowhere", "model");
  // A printer that isn't found is still a handled request. It is told apart from an unknown key by
  // code 2 instead of 1.
  EXPECT_EQ(esmg_GetPreferenceNT(&missing, &err), 1);
  EXPECT_TRUE(ChainHas(err, "GetWindowsPrinterPreference", 2, "esmg_GetDevMode failed"));
  eerr_DeleteErrorReportEx(&err);
}

// Publishes a device-mode block under a name: the two sizes (the names block's as claimed), the
// first modeSize bytes of the device mode, the names block.
void Publish(const char *name, const Eprn_DevMode &mode, uint16_t modeSize, const std::string &names,
             uint16_t claimedNames) {
  // The block starts with two 16-bit sizes, low byte first. A claimed size of 60000 is 0xEA60 and
  // is stored as 0x60, 0xEA.
  std::vector<unsigned char> bytes(4);
  bytes[0] = static_cast<unsigned char>(modeSize);
  bytes[1] = static_cast<unsigned char>(modeSize >> 8);
  bytes[2] = static_cast<unsigned char>(claimedNames);
  bytes[3] = static_cast<unsigned char>(claimedNames >> 8);
  const auto *raw = reinterpret_cast<const unsigned char *>(&mode);
  // The limit keeps the copy inside the structure if a caller passes a larger size. A smaller size
  // cuts the device mode short, and the names then follow directly after the cut.
  bytes.insert(bytes.end(), raw, raw + std::min<std::size_t>(modeSize, sizeof mode));
  bytes.insert(bytes.end(), names.begin(), names.end());
  // The mapping is as large as the real bytes, not as large as the sizes in the header claim, so a
  // false claim reaches past the data.
  Ewin_Handle mapping = ewin_CreateFileMapping(static_cast<uint32_t>(bytes.size()));
  // A fatal check leaves only this function, not the test that called it. It has to stop here,
  // because the view of a mapping that failed must not be written to.
  ASSERT_NE(mapping, 0);
  void *view = ewin_MapViewOfFile(mapping);
  std::memcpy(view, bytes.data(), bytes.size());
  ewin_UnmapViewOfFile(view);
  ASSERT_NE(ewin_PublishFileMapping(mapping, name), 0);
  // The handle is closed after publishing, and the block can still be opened by its name until
  // that name is withdrawn.
  ewin_CloseHandle(mapping);
}

// A device-mode block that another process published: its sizes are held against its bytes.
// A printer's answer that cannot be copied (out of memory) is reported, and the device context
// made to answer it goes with the call: it was left behind, once for every such call.
TEST_F(Preferences, PrinterAnswersThatCannotBeCopiedLeaveNothingBehind) {
  setenv("TAVIRON_PRINTER_TABLE",
         Write("printers.tab", "Office Laser | PCL Driver | lpt1 | 2 | 210 | 297 | 600 | 300 | mono\n").c_str(), 1);
  // Asks for the printer's model with one chosen allocation failing, or none when the number is 0.
  // It frees a successful answer itself and returns just the type, while the reports are left for
  // the caller to check and delete.
  const auto ask = [](int64_t failing, Eerr_ErrorReport **err) {
    Epmg_Preference record = Key("printers", "Office Laser", "model");
    {
      taviron::testing::FailAllocation fail(failing);
      esmg_GetPreferenceNT(&record, err);
    }
    if (!*err) emsc_HeapFree(record.value.string);
    return record.valueType;
  };
  Eerr_ErrorReport *err = nullptr;
  ASSERT_EQ(ask(0, &err), EPMG_TYPE_STRING);
  ASSERT_EQ(err, nullptr);
  // The allocation of the answer's copy: the last one of the call.
  int64_t copy = 0;
  // The first n at which the call succeeds is one past its last allocation. If rounds 1 to 7 fail
  // and round 8 succeeds, the last allocation is number 7.
  for (int64_t n = 1; n < 40 && !copy; ++n) {
    if (ask(n, &err) == EPMG_TYPE_STRING) copy = n - 1;
    eerr_DeleteErrorReportEx(&err);
  }
  // A result of 0 would make the loop below run without any failure, so the test stops here if the
  // allocation wasn't found.
  ASSERT_GT(copy, 0);
  // The bytes that malloc counts as in use, taken after the search so that whatever the earlier
  // calls settled is already included.
  const std::size_t before = mallinfo2().uordblks;
  for (int run = 0; run < 1000; ++run) {
    EXPECT_EQ(ask(copy, &err), 0);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
  }
  // A device mode left behind by each of the 1000 calls would add 1000 times its size, twice this
  // limit. The margin lets the allocator's own small changes pass.
  EXPECT_LT(mallinfo2().uordblks, before + 1000 * sizeof(Eprn_DevMode) / 2) << "device contexts left behind";
}

// Blocks published by name can come from another process, so the sizes they state can't be taken
// as true. One good block and two bad ones are read both directly and through the preferences.
TEST_F(Preferences, PublishedDeviceModesAreBoundedByTheirBytes) {
  Eprn_DevMode mode{};
  std::strcpy(mode.deviceName, "Remote");
  mode.size = sizeof mode;
  mode.copies = 3;
  mode.paperWidth = 2160;
  mode.paperLength = 2790;
  mode.xResolution = mode.yResolution = 100;
  mode.color = EPRN_COLOR;
  // The length is given because the text contains nulls: 8 header bytes, then 4 for drv, 7 for
  // Remote and 3 for lp make 22. The offsets in the header are 8, 0x0c = 12 and 0x13 = 19, so they
  // agree with the names.
  const std::string names("\x08\x00\x0c\x00\x13\x00\x00\x00"
                          "drv\0Remote\0lp\0",
                          22);
  Publish("remote printer", mode, sizeof mode, names, static_cast<uint16_t>(names.size()));
  // Claims 60000 bytes of names where only 22 follow. Reading them all would run far past the end
  // of the mapping.
  Publish("liar", mode, sizeof mode, names, 60000);
  // The sizes of this block agree with its bytes, but 4 bytes are too few for a device mode, so it
  // can't answer a printer preference.
  Publish("stub", mode, 4, names, static_cast<uint16_t>(names.size()));

  void *block = nullptr, *nameBlock = nullptr;
  int32_t size = 0, nameSize = 0;
  ASSERT_EQ(esmg_GetDevMode("remote printer", &block, &size, &nameBlock, &nameSize), 1);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof mode));
  EXPECT_EQ(nameSize, static_cast<int32_t>(names.size()));
  // Compared as bytes, since a string comparison would end at the first null inside the header.
  EXPECT_EQ(std::memcmp(nameBlock, names.data(), names.size()), 0);
  emsc_HeapFree(block);
  emsc_HeapFree(nameBlock);
  EXPECT_EQ(esmg_GetDevMode("liar", &block, &size, &nameBlock, &nameSize), 0);
  // Both pointers held blocks that were freed just above, so a refused block has to overwrite them
  // with null.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(nameBlock, nullptr);
  EXPECT_EQ(size, 0);

  Eerr_ErrorReport *err = nullptr;
  Epmg_Preference copies = Key("printers", "remote printer", "numcopies");
  EXPECT_EQ(esmg_GetPreferenceNT(&copies, &err), 1);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(copies.value.number, 3.0);
  for (const char *device : {"liar", "stub"}) {
    Epmg_Preference model = Key("printers", device, "model");
    EXPECT_EQ(esmg_GetPreferenceNT(&model, &err), 1);
    EXPECT_TRUE(ChainHas(err, "GetWindowsPrinterPreference", 2, "esmg_GetDevMode failed")) << device;
    eerr_DeleteErrorReportEx(&err);
  }
  EXPECT_NE(ewin_WithdrawFileMapping("remote printer"), 0);
  // Once the name is withdrawn the printer can't be found, which shows that the block isn't
  // remembered from the earlier reads.
  EXPECT_EQ(esmg_GetDevMode("remote printer", &block, &size, &nameBlock, &nameSize), 0);
}

// The manager knows devices for the printers class only, and answers requests of type 34, the
// category writes, with an error.
TEST_F(Preferences, DeviceListsAndCategoryWrites) {
  StartManager({"--devices", "printers=lp0,lp1", "--error", "34"});
  Connect("devices", ESMG_CONNECT_APPLICATION);
  Eerr_ErrorReport *err = nullptr;
  Estr_StringList *list = esmg_GetDeviceList("printers", &err);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"lp0", "lp1"}));
  estr_StringListDelete(list, nullptr);
  // A class without devices gives a null list and a report, not an empty list.
  EXPECT_EQ(esmg_GetDeviceList("tapes", &err), nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_GetDeviceList", 2555,
                       "Couldn't get device list for tapes from session manager"));
  eerr_DeleteErrorReportEx(&err);
  esmg_WriteCategory("Printers", "lp0", "/etc/cfg", "site", &err); // never written, never sent
  EXPECT_EQ(err, nullptr);
  esmg_WriteCategory("cdroms", "cd0", "/etc/cfg", "site", &err);
  EXPECT_TRUE(ChainHas(err, "esmg_WriteCategory", 2673,
                       "Couldn't write /etc/cfg/cdroms.site.cfg for category cd0 "));
  eerr_DeleteErrorReportEx(&err);
  esmg_WriteCategory("cdroms", nullptr, "/etc/cfg", nullptr, &err);
  EXPECT_TRUE(ChainHas(err, "esmg_WriteCategory", 2673,
                       "Couldn't write /etc/cfg/cdroms.cfg for category <none> "));
  eerr_DeleteErrorReportEx(&err);
  std::vector<Esmg_Protocol *> waits = Settled("WAIT");
  // The connection's own request is the 16. Then come two device lists as 33 and two writes as 34.
  // A third 34 would mean that the write of the printers class had been sent.
  EXPECT_EQ(Types(waits), (std::vector<int32_t>{16, 33, 33, 34, 34}));
  Free(waits);
}

// A device list and a category write that get no answer report a receive error.
void ExpectNoDeviceListAndNoCategoryWritten() {
  // The caller must already be connected to a manager that gives no usable reply to types 33 and
  // 34. Both an absent reply and one of the wrong type have to end in these same reports.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_GetDeviceList("printers", &err), nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_GetDeviceList", 2545, "Protocol receive error"));
  eerr_DeleteErrorReportEx(&err);
  esmg_WriteCategory("cdroms", "cd0", "/etc", nullptr, &err);
  EXPECT_TRUE(ChainHas(err, "esmg_WriteCategory", 2661, "Protocol receive error"));
  eerr_DeleteErrorReportEx(&err);
}

// Every request that waits for the session manager reports a missing reply with its own text.
TEST_F(Preferences, RequestsWithoutReplyReport) {
  // Types 33 and 34 are the device list and the category write. Type 45 covers the configuration
  // requests, so each of those below goes unanswered too.
  StartManager({"--no-reply-to", "33", "--no-reply-to", "34", "--no-reply-to", "45"});
  Connect("unanswered", ESMG_CONNECT_APPLICATION);
  ExpectNoDeviceListAndNoCategoryWritten();
  Eerr_ErrorReport *err = nullptr;
  int32_t count = 0;
  EXPECT_EQ(esmg_EcfgQueryCreateAndExecute("devices", nullptr, nullptr, nullptr,
                                           ECFG_QUERY_INSTANCES, &err),
            nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_EcfgQueryCreateAndExecute", 579, "Invalid query results."));
  eerr_DeleteErrorReportEx(&err);
  // This call takes no error chain, so a null result is all the caller learns.
  EXPECT_EQ(esmg_EcfgGetClass("devices"), nullptr);
  EXPECT_EQ(esmg_EcfgGetDatabaseDirectories("devices", &count, &err), nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_EcfgGetDatabaseDirectories", 688,
                       "Could not get database directories."));
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_EcfgGetDatabases("devices", &count, &err), nullptr);
  EXPECT_TRUE(ChainHas(err, "esmg_EcfgGetDatabases", 743, "Could not get databases."));
  eerr_DeleteErrorReportEx(&err);
  esmg_EcfgSetDatabaseLevel("devices", "/etc", nullptr, &err);
  EXPECT_TRUE(ChainHas(err, "esmg_EcfgSetDatabaseLevel", 798, "Could not set databases."));
  eerr_DeleteErrorReportEx(&err);
  esmg_EcfgInstallChangeImmediate("devices", ECFG_CHANGE_CREATE_INSTANCE, 1, nullptr, "t", 0,
                                  nullptr, &err);
  EXPECT_TRUE(ChainHas(err, "esmg_EcfgSetDatabaseLevel", 858, "Could not set databases."));
  eerr_DeleteErrorReportEx(&err);
}

// A reply of another type than the request's answers nothing: the caller gets the report of a
// missing reply, and no word of the reply is taken for an answer.
TEST_F(Preferences, RepliesOfAnotherTypeAreNoAnswers) {
  // Replies to 33 and 34 arrive marked as type 4. The manager does have a printer to list, so a
  // null list here comes from the refused reply and not from missing data.
  StartManager({"--reply-as", "33=4", "--reply-as", "34=4", "--devices", "printers=lp0"});
  Connect("misanswered", ESMG_CONNECT_APPLICATION);
  ExpectNoDeviceListAndNoCategoryWritten();
}

// Configuration requests go to the session manager, which answers from its databases; a failed
// query reaches the caller with the session manager's report beneath.
TEST_F(Preferences, ConfigurationRequestsAreAnsweredByTheManager) {
  // The variable and the database file are in place before the manager starts, because a new
  // process takes its environment from the one that starts it and later changes here don't reach
  // it.
  setenv("NORIX_CFG_PATH", dir_.c_str(), 1);
  Write("devices.cfg", "[tape0]\ndevice = /dev/st0\n[tape1]\ndevice = /dev/st1\n");
  StartManager({});
  Connect("configured", ESMG_CONNECT_APPLICATION);
  Eerr_ErrorReport *err = nullptr;
  // Asked through the lower layer, which hands the request to the session service once the
  // application is connected. The next query calls that service directly.
  Estr_StringList *list =
      ecfg_QueryCreateAndExecute("devices", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"tape0", "tape1"}));
  estr_StringListDelete(list, nullptr);
  list = esmg_EcfgQueryCreateAndExecute("devices", nullptr, nullptr, "device",
                                        ECFG_QUERY_KEY_VALUES, &err);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"/dev/st0", "/dev/st1"}));
  estr_StringListDelete(list, nullptr);
  char *className = ecfg_GetClass("devices");
  EXPECT_STREQ(className, "devices");
  emsc_HeapFree(className);
  EXPECT_EQ(esmg_EcfgGetClass("bad/name"), nullptr);
  // Starts at a value that can't be the answer, so the 0 checked below must have been written by
  // the call. It is the position of the only directory in the list.
  int32_t current = 5;
  list = esmg_EcfgGetDatabaseDirectories("devices", &current, &err);
  EXPECT_EQ(Strings(list), std::vector<std::string>{dir_});
  EXPECT_EQ(current, 0);
  estr_StringListDelete(list, nullptr);
  EXPECT_EQ(err, nullptr);
  // The new instance is created in the manager's database, and the next query has to see it
  // without a reload or reconnection.
  esmg_EcfgInstallChangeImmediate("devices", ECFG_CHANGE_CREATE_INSTANCE, 1, nullptr, "tape2", 0,
                                  nullptr, &err);
  EXPECT_EQ(err, nullptr);
  list = esmg_EcfgQueryCreateAndExecute("devices", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES,
                                        &err);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"tape0", "tape1", "tape2"}));
  estr_StringListDelete(list, nullptr);

  // Capturing starts only now, so the text compared below comes from the refused query alone.
  taviron::testing::CapturedOutput output;
  EXPECT_EQ(esmg_EcfgQueryCreateAndExecute("devices", nullptr, nullptr, nullptr, 1, &err), nullptr);
  EXPECT_EQ(output.Err(), "Got an error in query!\n");
  // Two reports show the whole path of the failure: the one added in this process, and beneath it
  // the manager's own, which says why the query was refused.
  EXPECT_TRUE(ChainHas(err, "esmg_EcfgQueryCreateAndExecute", 590, "Got an error in query!"));
  EXPECT_TRUE(ChainHas(err, "ecfg_QueryCreateAndExecute", 8, "Unsupported query flags 1"));
  eerr_DeleteErrorReportEx(&err);
}

void Broadcast(Esmg_Protocol *record, int32_t kind, intptr_t destination);
// Filled by the function below and kept as long as the process runs, so a test that follows
// another user of it has to clear it first.
std::vector<std::string> broadcasts;

// Stands in for delivery to the applications. Each record becomes a line of type, kind and
// destination. Type 20, a callback run, also shows the string value and whether the function
// pointer came through, as in "20 9 4321 feet callback".
void Broadcast(Esmg_Protocol *record, int32_t kind, intptr_t destination) {
  std::string line = std::to_string(record->type) + " " + std::to_string(kind) + " " +
                     std::to_string(destination);
  if (record->type == 20) line += std::string(" ") + (record->w[6].s ? record->w[6].s : "") +
                                  (record->w[10].p == reinterpret_cast<void *>(Callback) ? " callback" : "");
  broadcasts.push_back(line);
}

// In the session manager: puts go into the class's database and run the callbacks registered for
// them, here or through the broadcast function; a failed save reaches the caller.
TEST_F(Preferences, SessionManagerKeepsPreferencesAndRunsCallbacks) {
  setenv("NORIX_CFG_PATH", dir_.c_str(), 1);
  setenv("NORIX_PREFERENCES_PATH", (dir_ + "/missing").c_str(), 1); // a folder that is not there
  esmg_SessionCreate();
  esmg_SetSessionIsStarted(1);
  esmg_SetBroadcastProtocolFunc(Broadcast);
  Eerr_ErrorReport *err = nullptr;
  // A local counter, so the callback registered with its address must be removed before the test
  // ends.
  int calls = 0;
  Epmg_PreferenceCallbackRecord record{};
  record.className = const_cast<char *>("preferences");
  record.category = const_cast<char *>("zav");
  record.name = const_cast<char *>("units");
  record.callback = Callback;
  record.userData = &calls;
  esmg_AddPreferenceCallback(&record, &err);
  // The record was passed without a process number. Registration fills in this process, and that
  // decides later whether the callback runs here or is sent out.
  EXPECT_EQ(record.processId, getpid());
  Epmg_Preference units = Key("preferences", "zav", "units");
  units.valueType = EPMG_TYPE_STRING;
  units.value.string = const_cast<char *>("feet");
  esmg_PutPreference(&units, &err);
  EXPECT_EQ(err, nullptr);
  // The put ran the callback in this process, before it returned.
  EXPECT_EQ(calls, 1);
  Epmg_Preference read = Key("preferences", "zav", "units");
  esmg_GetPreference(&read, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_STREQ(read.value.string, "feet");
  emsc_HeapFree(read.value.string);

  // The number differs from this process's own, so this node has to go through the broadcast
  // function. The local node comes first and links to it.
  Epmg_CallbackNode remote{4321, Callback, &calls, nullptr};
  Epmg_CallbackNode local{static_cast<int32_t>(getpid()), Callback, &calls, &remote};
  esmg_BroadCastPreferenceChange(&units, &local);
  // Up by one: the local node ran here, and the remote one was sent out instead of being called.
  EXPECT_EQ(calls, 2);
  esmg_RemovePreferenceCallback(&record, &err);
  // The same put as before, but after the removal the counter has to stay where it was.
  esmg_PutPreference(&units, &err);
  EXPECT_EQ(calls, 2);

  // The preference files cannot be written: the reports are the caller's, and the applications
  // are told all the same.
  Epmg_Database *defaults = eprf_DefaultDatabaseGet(nullptr, &err);
  ASSERT_NE(defaults, nullptr);
  // The folder that isn't there matters only when files are written, so putting a value into the
  // database still succeeds.
  epmg_PutPreference(defaults, &units, &err);
  EXPECT_EQ(err, nullptr);
  esmg_SaveUserPreference(&err);
  ASSERT_NE(err, nullptr);
  // The save's own report comes first and the cause lies beneath it, so the caller sees both which
  // save failed and why.
  EXPECT_STREQ(err->reporter, "esmg_SaveUserPreference");
  EXPECT_NE(err->next, nullptr);
  eerr_DeleteErrorReportEx(&err);
  esmg_SaveGlobalPreference(&err);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "esmg_SaveGlobalPreference");
  eerr_DeleteErrorReportEx(&err);
  // The 21 and 22 at the end show that both saves were announced even though neither could write
  // its file.
  EXPECT_EQ(broadcasts, (std::vector<std::string>{"17 4 0", "20 9 4321 feet callback", "21 0 0",
                                                  "22 0 0"}));
  // The started state belongs to the process and not to the fixture's object, so it is put back
  // for the tests that follow.
  esmg_SetSessionIsStarted(0);
}

// A session manager that connects, as every program of the suite does, answers its own
// configuration requests and those of the applications from its databases: it sends no request
// to the applications, and a category write does not call itself without end.
TEST_F(Preferences, ASessionManagerThatConnectsAnswersConfigurationRequestsItself) {
  setenv("NORIX_CFG_PATH", dir_.c_str(), 1);
  setenv("NORIX_PREFERENCES_PATH", dir_.c_str(), 1);
  Write("devices.cfg", "[tape0]\ndevice = /dev/st0\n[tape1]\ndevice = /dev/st1\n");
  // Lines from an earlier test would otherwise count against the check for an empty list at the
  // end.
  broadcasts.clear();
  esmg_SessionCreate();
  esmg_SetSessionIsStarted(1);
  esmg_SetBroadcastProtocolFunc(Broadcast);
  Eerr_ErrorReport *err = nullptr;
  // Connects as an application to a session that this same process runs. Requests made after this
  // must be answered here, not sent out.
  esmg_SessionConnect("sessionmanager", ESMG_CONNECT_APPLICATION, &err);
  ASSERT_EQ(err, nullptr);

  Estr_StringList *list = esmg_GetDeviceList("devices", &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"tape0", "tape1"}));
  estr_StringListDelete(list, nullptr);
  // Built as it would arrive from an application, with the places for the answer and the report
  // still null. Processing writes the result into the same record.
  Esmg_Protocol *request =
      esmg_AssembleProtocol(ESMG_PROTOCOL_ECFG, ESMG_ECFG_QUERY, "devices", nullptr, nullptr, "device",
                            ECFG_QUERY_KEY_VALUES, static_cast<const Estr_StringList *>(nullptr),
                            static_cast<const Eerr_ErrorReport *>(nullptr));
  // Starts at 1 so that the 0 checked below must come from the processing.
  int32_t flag = 1;
  EXPECT_EQ(esmg_EcfgProtocolProcess(request, &flag), ESMG_ECFG_ANSWERED);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Strings(request->w[8].sl), (std::vector<std::string>{"/dev/st0", "/dev/st1"}));
  EXPECT_EQ(request->w[9].report, nullptr);
  // The list in word 8 goes with the record, so it isn't deleted separately.
  esmg_FreeProtocol(request);
  const std::string out = dir_ + "/out";
  // A folder of its own, because the written file has the same name as the source database and
  // would replace it in dir_.
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  esmg_WriteCategory("devices", "tape1", out.c_str(), nullptr, &err);
  EXPECT_EQ(err, nullptr);
  const std::string text = taviron::testing::ReadText(out + "/devices.cfg");
  EXPECT_NE(text.find("/dev/st1"), std::string::npos) << text;
  EXPECT_EQ(broadcasts, std::vector<std::string>{});
  esmg_SetSessionIsStarted(0);
}

std::vector<std::string> callbackRuns;
// Notes only callback runs. A null string is written as (null), so a record that lost one of its
// strings gives a line different from the expected one.
void RecordCallbackRun(Esmg_Protocol *record, int32_t, intptr_t destination) {
  auto text = [](const char *s) { return std::string(s ? s : "(null)"); };
  if (record->type == ESMG_PROTOCOL_PREFERENCE_CALLBACK_RUN)
    callbackRuns.push_back(std::to_string(destination) + " " + text(record->w[2].s) + "/" +
                           text(record->w[3].s) + "/" + text(record->w[4].s) + " = " +
                           text(record->w[6].s));
}

// A callback of another process runs with the whole preference or not at all: a record whose
// strings could not be copied (out of memory) went out with nulls in their place.
TEST_F(Preferences, CallbacksOfOtherProcessesRunWithTheWholePreference) {
  esmg_SetBroadcastProtocolFunc(RecordCallbackRun);
  Epmg_Preference units = Key("preferences", "zav", "units");
  units.valueType = EPMG_TYPE_STRING;
  units.value.string = const_cast<char *>("feet");
  int calls = 0;
  Epmg_CallbackNode remote{4321, Callback, &calls, nullptr};
  // The destination, the class, category and name, and the value, in the form the recorder writes.
  // Any missing part makes the line differ.
  const std::string whole = "4321 preferences/zav/units = feet";
  // A first run without a failure proves that the expected line is the one really produced, before
  // the loop relies on it.
  esmg_InvokePreferenceCallbacks(&units, &remote);
  ASSERT_EQ(callbackRuns, std::vector<std::string>{whole});
  for (int64_t n = 1; n < 20; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    callbackRuns.clear();
    {
      taviron::testing::FailAllocation fail(n);
      esmg_InvokePreferenceCallbacks(&units, &remote);
    }
    // Either no run or one complete run is accepted. The first element is read only when the check
    // fails, and it can't fail for an empty list, so the access stays in range.
    EXPECT_TRUE(callbackRuns.empty() || callbackRuns == std::vector<std::string>{whole})
        << callbackRuns[0];
  }
  // The node belongs to another process, so the function must not have run here in any round.
  EXPECT_EQ(calls, 0);
  esmg_SetBroadcastProtocolFunc(nullptr);
}

// A batch run answers from the local preferences, device classes first.
TEST_F(Preferences, BatchRunReadsLocalPreferences) {
  // Set before connecting, since the connection is where the batch run must do without a session
  // manager. It succeeds without a report.
  setenv("TAVIRON_BATCH_RUN", "1", 1);
  setenv("NORIX_PREFERENCES_PATH", dir_.c_str(), 1);
  Write("preferences.prf", "zav/units = meters\n");
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionConnect("batch", ESMG_CONNECT_JOB, &err);
  EXPECT_EQ(err, nullptr);
  char *units = epmg_GetStringPreference("zav", "units", nullptr, &err);
  EXPECT_STREQ(units, "meters");
  emsc_HeapFree(units);
  Epmg_Preference host = Key("cdroms", "cd0", "host");
  Epmg_Preference *pointer = &host;
  // On success the answer is written into the record that the pointer refers to, so it can be read
  // from host directly.
  ecfg_PreferenceGet(&pointer, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_STREQ(host.value.string, ".");
  emsc_HeapFree(host.value.string);
}

// A list answer that cannot be copied when memory runs out is reported: the query and the level
// lists gave null without a report, as if the session manager had found nothing.
TEST_F(Preferences, ListAnswersThatCannotBeCopiedAreReported) {
  setenv("NORIX_CFG_PATH", dir_.c_str(), 1);
  Write("devices.cfg", "[tape0]\ndevice = /dev/st0\n[tape1]\ndevice = /dev/st1\n");
  StartManager({"--devices", "printers=lp0"});
  Connect("starved", ESMG_CONNECT_APPLICATION);
  // Gives four requests with different parameters one shape, so that a single loop can test them
  // all. The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Call {
    const char *name;
    Estr_StringList *(*ask)(Eerr_ErrorReport **err);
  };
  const Call calls[] = {
      {"query",
       [](Eerr_ErrorReport **err) {
         return esmg_EcfgQueryCreateAndExecute("devices", nullptr, nullptr, nullptr,
                                               ECFG_QUERY_INSTANCES, err);
       }},
      {"database directories",
       [](Eerr_ErrorReport **err) {
         int32_t current = 0;
         return esmg_EcfgGetDatabaseDirectories("devices", &current, err);
       }},
      {"databases",
       [](Eerr_ErrorReport **err) {
         int32_t current = 0;
         return esmg_EcfgGetDatabases("devices", &current, err);
       }},
      {"device list", [](Eerr_ErrorReport **err) { return esmg_GetDeviceList("printers", err); }},
  };
  for (const Call &call : calls) {
    Eerr_ErrorReport *err = nullptr;
    // The undisturbed answer sets what every later round must return. It is copied into strings
    // before the list is deleted.
    Estr_StringList *whole = call.ask(&err);
    ASSERT_NE(whole, nullptr) << call.name;
    ASSERT_EQ(err, nullptr) << call.name;
    const std::vector<std::string> expected = Strings(whole);
    estr_StringListDelete(whole, nullptr);
    // Every round must end in one of two ways: the complete list without a report, or null with
    // one. A shortened list fails the comparison, and a null without a report can't be taken for
    // an empty result.
    for (int64_t n = 1; n < 60; ++n) {
      SCOPED_TRACE(std::string(call.name) + ", allocation " + std::to_string(n) + " failing");
      Estr_StringList *list;
      {
        taviron::testing::FailAllocation fail(n);
        list = call.ask(&err);
      }
      if (list) {
        EXPECT_EQ(Strings(list), expected);
        EXPECT_EQ(err, nullptr);
      } else {
        EXPECT_NE(err, nullptr);
      }
      estr_StringListDelete(list, nullptr);
      eerr_DeleteErrorReportEx(&err);
    }
  }
}

} // namespace
