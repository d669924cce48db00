// What the PE resource writer answers: success, or why it left the image alone.
#pragma once

namespace npl::pe {

enum class ResourceWriteResult {
    Ok = 0,
    NotPEImage, ///< no MZ header, no "PE" signature, or an optional header of another kind
    Damaged, ///< an offset, count or size in the headers or the resource tree lies outside its bounds
    Signed, ///< the security directory holds an Authenticode signature that a change would break
    ResourceDirectoryMismatch, ///< the resource data directory and the ".rsrc" section disagree
    NoRoomForSectionHeader, ///< a new section is needed and the headers have no free 40 bytes
    TooLarge, ///< the image or a directory would outgrow what the format can address
    BadRequest, ///< a key or a leaf given by the caller cannot be stored
};

/// A short English phrase for the result ("the image carries an Authenticode signature, ...").
[[nodiscard]] const char* DescribeResourceWriteResult(ResourceWriteResult result);

} // namespace npl::pe
