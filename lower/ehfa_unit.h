// A write bracket of a hierarchical file as a scope: what is written inside is committed together
// by Commit, or dropped when the scope ends first (a failed or killed write leaves the file as it
// was).
#ifndef TAVIRON_LOWER_EHFA_UNIT_H
#define TAVIRON_LOWER_EHFA_UNIT_H

#include "ehfa.h"

namespace taviron::lower {

class HfaWriteUnit {
public:
  // Opens the bracket; Open() tells whether it is open (err holds the failure when not).
  HfaWriteUnit(Ehfa_File *file, Eerr_ErrorReport **err) : file_(file) {
    open_ = ehfa_FileChange(file, err, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0) == 0;
  }
  ~HfaWriteUnit() {
    if (open_) ehfa_FileChange(file_, nullptr, EHFA_CHANGE_ABANDON, 0);
  }
  HfaWriteUnit(const HfaWriteUnit &) = delete;
  HfaWriteUnit &operator=(const HfaWriteUnit &) = delete;
  bool Open() const { return open_; }
  // Closes the bracket, committing what was written. False with a report.
  bool Commit(Eerr_ErrorReport **err) {
    open_ = false;
    return ehfa_FileChange(file_, err, EHFA_CHANGE_BRACKET, 0, 1, 0, 0, 0) == 0;
  }

private:
  Ehfa_File *file_;
  bool open_ = false;
};

} // namespace taviron::lower

#endif
