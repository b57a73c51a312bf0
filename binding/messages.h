// The binding's error messages that more than one place gives, each
// spelled once. Scripts and tests match these texts: they stay as they are.
#pragma once

namespace cv_message {

inline constexpr char kNoStorage[] = "no storage with this name";
inline constexpr char kNoView[] = "no view with this name";
inline constexpr char kFileOpen[] = "file already open";
inline constexpr char kNoFile[] = "no such file";
inline constexpr char kNotDatafile[] = "not a Colvane datafile";
inline constexpr char kLoadError[] = "load error";
inline constexpr char kAsideArgs[] = "cv::file aside: needs 2 storage args";
inline constexpr char kIndexOutOfRange[] = "view index is out of range";
inline constexpr char kIndexNegative[] = "view index is negative";
inline constexpr char kIndexTooLarge[] = "view index is too large";
inline constexpr char kSizeNegative[] = "view size is negative";
inline constexpr char kUnsupportedType[] = "unsupported property type";
inline constexpr char kNotSubview[] = "bad property: must be a view";
inline constexpr char kPropValuePairs[] = "bad args: must be prop value pairs";
// Two wordings, each of its own command's tests.
inline constexpr char kIncrementZero[] = "increment must be nonzero";
inline constexpr char kIncrementZeroLoop[] = "increment has to be nonzero";

}  // namespace cv_message
