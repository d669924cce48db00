/*
 * Ties entering a record through DescendRecord to leaving it through AscendRecord when the guard
 * is destroyed, moved over or told to Leave.
 */
#include "archive/record_guard.h"

RecordGuard::RecordGuard(UDVFile& container, const char* recordId)
{
    if (container.DescendRecord(recordId) == 0)
        container_ = &container;
}

RecordGuard::RecordGuard(RecordGuard&& other) noexcept
    : container_(other.container_)
{
    other.container_ = nullptr;
}

RecordGuard& RecordGuard::operator=(RecordGuard&& other) noexcept
{
    if (&other != this) {
        Leave();
        container_ = other.container_;
        other.container_ = nullptr;
    }
    return *this;
}

RecordGuard::~RecordGuard() { Leave(); }

void RecordGuard::Leave()
{
    if (container_ == nullptr)
        return;
    UDVFile* container = container_;
    // Cleared before AscendRecord, so the record is left at most once however often Leave runs.
    container_ = nullptr;
    (void)container->AscendRecord();
}
