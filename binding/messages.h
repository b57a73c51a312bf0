// The binding's error messages that more than one place gives, each
// spelled once with its errorCode. Scripts and tests match these texts:
// they stay as they are. The codes are lists of words that start with
// COLVANE (docs/errorcodes.md lists them); CvTclBase::Error sets both.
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

}  // namespace cv_message
