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
// A value past what one column holds (c4_Column::kMaxSize, checked where
// this is used).
inline constexpr char kValueTooLong[] = "the value would exceed 2147479551 bytes";
inline constexpr long kValueLimit = 2147479551;
// Two wordings, each its own commands' (callers match on the text):
// cv::loop, cv::foreach and cv::fetch ...
inline constexpr char kIncrementZero[] = "increment must be nonzero";
// ... and the view objects' loop and range.
inline constexpr char kIncrementZeroLoop[] = "increment has to be nonzero";

}  // namespace cv_message
