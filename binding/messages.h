// The binding's error messages, each spelled once with its errorCode.
// Scripts and tests match these texts: they stay as they are. The codes
// are lists of words that start with COLVANE, or Tcl's own where Tcl has
// one for the same failure (cv::aggregate's type errors keep the CV
// AGGREGATE TYPE they were first given); docs/errorcodes.md lists them.
// CvTclBase::Error sets both. Only "wrong # args" texts (TCL WRONGARGS,
// CvTclBase::WrongArgs) and errors that Tcl itself reported are set
// otherwise.
#pragma once

namespace cv_message {

// A message and the errorCode that goes with it.
struct Message {
  const char* text;  // the result, exactly as scripts match it
  const char* code;  // the errorCode, a Tcl list
};

inline constexpr Message kNoStorage{"no storage with this name", "COLVANE NOSTORAGE"};
inline constexpr Message kNoView{"no view with this name", "COLVANE NOVIEW"};
inline constexpr Message kFileOpen{"file already open", "COLVANE OPEN"};
inline constexpr Message kNoFile{"no such file", "COLVANE NOFILE"};
inline constexpr Message kNotDatafile{"not a Colvane datafile", "COLVANE NOTDATAFILE"};
inline constexpr Message kLoadError{"load error", "COLVANE LOAD"};
inline constexpr Message kAsideArgs{"cv::file aside: needs 2 storage args", "COLVANE ASIDE"};
inline constexpr Message kIndexOutOfRange{"view index is out of range", "COLVANE INDEX RANGE"};
inline constexpr Message kIndexNegative{"view index is negative", "COLVANE INDEX NEGATIVE"};
inline constexpr Message kIndexTooLarge{"view index is too large", "COLVANE INDEX TOOLARGE"};
inline constexpr Message kSizeNegative{"view size is negative", "COLVANE SIZE NEGATIVE"};
// A row count past c4_View::kMaxRows, or rows whose columns would pass what
// a column holds.
inline constexpr Message kSizeTooLarge{"view size is too large", "COLVANE SIZE TOOLARGE"};
// Refusal of commands that would add or remove rows of a storage's root
// view, whose one row holds the top-level views.
inline constexpr Message kRootRows{"cannot change the rows of a storage's root view",
                                   "COLVANE ROOTROWS"};
inline constexpr Message kUnsupportedType{"unsupported property type", "COLVANE TYPE"};
inline constexpr Message kNotSubview{"bad property: must be a view", "COLVANE NOTVIEW"};
inline constexpr Message kPropValuePairs{"bad args: must be prop value pairs", "COLVANE PAIRS"};
// A value past what one column holds (c4_Column::kMaxSize, checked where
// this is used).
inline constexpr Message kValueTooLong{"the value would exceed 2147479551 bytes",
                                       "COLVANE TOOLONG"};
inline constexpr long kValueLimit = 2147479551;
// Two wordings, each its own commands' (callers match on the text):
// cv::loop, cv::foreach and cv::fetch ...
inline constexpr Message kIncrementZero{"increment must be nonzero", "COLVANE INCREMENT"};
// ... and the view objects' loop and range.
inline constexpr Message kIncrementZeroLoop{"increment has to be nonzero", "COLVANE INCREMENT"};
// The end of a command that ran out of memory ("<command> failed: out of
// memory").
inline constexpr Message kOutOfMemory{"out of memory", "COLVANE NOMEM"};

// --- Given by one command each ---
// cv::file commit and rollback of a storage without a datafile.
inline constexpr Message kCommitTemporary{"cannot commit temporary dataset", "COLVANE TEMPORARY"};
inline constexpr Message kRollbackTemporary{"cannot rollback temporary dataset",
                                            "COLVANE TEMPORARY"};
// cv::file commit that failed without a system call's errno (with one,
// the code is POSIX's).
inline constexpr Message kCommitFailed{"I/O error during commit", "COLVANE COMMIT"};
// cv::file load and save: no such channel, or not open for that direction.
inline constexpr Message kLoadChannel{"load from channel failed", "COLVANE CHANNEL"};
inline constexpr Message kSaveChannel{"save to channel failed", "COLVANE CHANNEL"};
// cv::file space of a storage without a datafile.
inline constexpr Message kNotPersistent{"storage is not persistent", "COLVANE NOTPERSISTENT"};
inline constexpr Message kNegativeTimeout{"cv::file locktimeout: milliseconds must not be negative",
                                          "COLVANE LOCKTIMEOUT"};
// ::tcl::OvrinMapDatafile: the channel, the range and the mapping.
inline constexpr Message kChannelNotFile{"channel is not a readable file", "COLVANE CHANNEL"};
inline constexpr Message kRangeOutside{"range outside the file", "COLVANE MAP RANGE"};
inline constexpr Message kCannotMap{"cannot map the file", "COLVANE MAP FAILED"};
inline constexpr Message kMapOpenFailed{"file open failed", "COLVANE MAP OPEN"};
// cv::fetch of more values than a list holds: Tcl's own code for it.
inline constexpr Message kListTooLong{"max length of a Tcl list exceeded", "TCL MEMORY"};
// cv::view layout deeper than c4_Field::kMaxNesting.
inline constexpr Message kLayoutTooDeep{
    "layout is nested too deeply: at most 499 levels of subviews", "COLVANE LAYOUT DEPTH"};
inline constexpr Message kBadViewName{"unrecognized view name", "COLVANE VIEWNAME"};
// cv::view locate.
inline constexpr Message kNoKey{"no key specified", "COLVANE NOKEY"};
// cv::view locate without -force, and the view objects' find.
inline constexpr Message kKeyNotFound{"key not found", "COLVANE NOTFOUND"};
inline constexpr Message kRowNotFound{"not found", "COLVANE NOTFOUND"};
// cv::aggregate: a function over a property of a type it does not take,
// and a sum past 64 bits (Tcl's own code for an integer overflow).
inline constexpr Message kAggregateNumeric{"sum and average need a numeric property (I, L, F or D)",
                                           "CV AGGREGATE TYPE"};
inline constexpr Message kAggregateSubview{"min and max need a property that is not a subview",
                                           "CV AGGREGATE TYPE"};
inline constexpr Message kIntegerOverflow{"integer overflow", "ARITH IOVERFLOW {integer overflow}"};
// A command record that does not belong to the interpreter calling it.
inline constexpr Message kDispatcherState{"Initialization error in dispatcher", "COLVANE INTERNAL"};

}  // namespace cv_message
