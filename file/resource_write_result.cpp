/*
 * Gives each ResourceWriteResult a fixed English phrase for messages. The phrases repeat the
 * conditions under which the writer refuses an image or a request.
 */
#include "file/resource_write_result.h"

namespace npl::pe {

const char* DescribeResourceWriteResult(ResourceWriteResult result)
{
    switch (result) {
    case ResourceWriteResult::Ok:
        return "written";
    case ResourceWriteResult::NotPEImage:
        return "not a PE image";
    case ResourceWriteResult::Damaged:
        return "the image is damaged: an offset, count or size lies outside its bounds";
    case ResourceWriteResult::Signed:
        return "the image carries an Authenticode signature, which a change to its resources would "
               "break; write the resources into the unsigned image and sign it afterwards";
    case ResourceWriteResult::ResourceDirectoryMismatch:
        return "the resource data directory does not point at the start of the .rsrc section";
    case ResourceWriteResult::NoRoomForSectionHeader:
        return "the resources need a new section and the image headers have no room for its header";
    case ResourceWriteResult::TooLarge:
        return "the image would grow beyond what the PE format can address";
    case ResourceWriteResult::BadRequest:
        return "a resource key or leaf cannot be stored (identifier above 0x7FFFFFFF, name longer "
               "than 65,535 units, or no data pointer for its bytes)";
    }
    // A value matching no enumerator falls out of the switch and gets this phrase. For example,
    // ResourceWriteResult cast from 99.
    return "unknown result";
}

} // namespace npl::pe
