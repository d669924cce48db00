/*
 * Maps each FileSystemResult to a short English phrase for messages; Failed, and any value the
 * switch does not name, ends at one common fallback phrase.
 */
#include "npl/platform/file_system.h"

namespace npl::platform {

const char* DescribeFileSystemResult(FileSystemResult result)
{
    switch (result) {
    case FileSystemResult::Ok:
        return "done";
    case FileSystemResult::NotFound:
        return "not found";
    case FileSystemResult::AlreadyExists:
        return "already exists";
    case FileSystemResult::AccessDenied:
        return "access denied";
    case FileSystemResult::InUse:
        return "in use by another program";
    case FileSystemResult::NoSpace:
        return "no space left";
    case FileSystemResult::NotEmpty:
        return "folder not empty";
    case FileSystemResult::BadName:
        return "name not usable";
    case FileSystemResult::Failed:
        // Failed breaks instead of returning so that it shares the fallback phrase below with any
        // out-of-range value.
        break;
    }
    return "refused by the system";
}

} // namespace npl::platform
