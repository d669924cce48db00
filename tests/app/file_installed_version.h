// The installed version kept in a file, where a test or its helper program can read it back:
// the stand-in for the registry on systems that have none.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "app/patch_procedure.h"
#include "tests/support/temp_folder.h"

namespace patcher::test {

class FileInstalledVersion final : public InstalledVersion {
public:
    explicit FileInstalledVersion(std::filesystem::path file)
        : file_(std::move(file))
    {
    }
    void Record(const char* version) override { npl::test::WriteWholeFile(file_, version); }

private:
    std::filesystem::path file_;
};

} // namespace patcher::test
