/*
 * Keeps a zero-terminated text of either width in a block of the global heap, with its length and
 * capacity, or reads a foreign text in place with capacity 0 until a change needs room.
 * AllocBuffer is the one place that makes, grows, shrinks or copies out a block. Append, Assign,
 * AssignString and InitializeCopy size a block with GrownCapacity or from the length, call
 * AllocBuffer, then copy and terminate. Assignments zero the length before resizing so no old text
 * is carried over, and on failure they empty the string with FreeBuffer.
 */
#include "npl/text/string_base.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "npl/heap/heap.h"

namespace {

// Characters a block may hold so that its byte size fits the heap's 32-bit sizes.
template <typename Char> constexpr std::uint32_t kMaximumCharacters = UINT32_MAX / sizeof(Char) - 1;

// Takes a count of characters, not bytes; callers keep it at most kMaximumCharacters + 1, so the
// byte product fits 32 bits (for char16_t: 2147483647 characters, 4294967294 bytes).
template <typename Char> Char* AllocateCharacters(std::uint32_t characters)
{
    return static_cast<Char*>(nplHeapAllocate(nullptr, static_cast<std::uint32_t>(characters * sizeof(Char)), 0));
}

template <typename Char> void CopyCharacters(Char* destination, const Char* source, std::uint32_t count)
{
    // A zero count never reaches memcpy, so an empty copy from a null source, as Append of a null
    // text makes, is skipped.
    if (count != 0)
        std::memcpy(destination, source, count * sizeof(Char));
}

} // namespace

template <typename Char>
EStringBase<Char>::EStringBase(const EStringBase& other)
    : NPLObject(other)
{
    // Capacity equals the source length, and AllocBuffer turns 0 into 1, so even an empty source
    // without buffer gives a two-character block.
    InitializeCopy(other.buffer_, other.length_, other.length_);
}

template <typename Char> EStringBase<Char>::EStringBase(EStringBase&& other) noexcept { MoveFrom(other); }

template <typename Char> EStringBase<Char>::~EStringBase() { FreeBuffer(); }

template <typename Char> bool EStringBase<Char>::AllocBuffer(std::uint32_t n)
{
    if (n == 0)
        n = 1;
    // This limit keeps (n + 1) * sizeof(Char) within 32 bits.
    if (n > kMaximumCharacters<Char>)
        return false;
    const auto bytes = static_cast<std::uint32_t>((n + 1) * sizeof(Char));
    if (buffer_ == nullptr) {
        Char* block = AllocateCharacters<Char>(n + 1);
        if (block == nullptr)
            return false;
        block[0] = 0;
        buffer_ = block;
    } else if (capacity_ != 0) {
        // The heap keeps the contents up to the smaller size; the length check after the branches
        // restores the terminator when the block shrank.
        auto* block = static_cast<Char*>(nplHeapReallocate(nullptr, buffer_, bytes, 0));
        if (block == nullptr)
            return false; // the old block stays valid and ours
        buffer_ = block;
    } else {
        // Borrowed text is copied, never reallocated, since its memory is not the heap's. Example:
        // a borrowed 10-character text with n = 4 keeps 4 characters and a terminator at index 4.
        Char* block = AllocateCharacters<Char>(n + 1);
        if (block == nullptr)
            return false;
        const std::uint32_t kept = length_ < n ? length_ : n;
        CopyCharacters(block, buffer_, kept);
        block[kept] = 0;
        buffer_ = block;
    }
    capacity_ = n;
    // A block smaller than the text keeps what fits, still terminated.
    if (length_ > n) {
        length_ = n;
        buffer_[n] = 0;
    }
    return true;
}

template <typename Char> void EStringBase<Char>::FreeBuffer()
{
    // A buffer with capacity 0 is borrowed and was never allocated here.
    if (buffer_ != nullptr && capacity_ != 0)
        nplHeapFree(nullptr, buffer_, 0);
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

template <typename Char> void EStringBase<Char>::Borrow(const Char* text)
{
    // The zero capacity FreeBuffer leaves is what marks the new text as borrowed.
    FreeBuffer();
    if (text == nullptr)
        return;
    const std::uint32_t length = TextLength(text);
    // A borrowed text is never written: the first change copies it into an owned block.
    buffer_ = const_cast<Char*>(text);
    length_ = length;
}

template <typename Char> void EStringBase<Char>::UpdateLength()
{
    if (buffer_ == nullptr || capacity_ == 0)
        return;
    std::uint32_t length = 0;
    // Scans only the first capacity characters. Example: capacity 4 holding four non-zero
    // characters gives length 3, and the terminator overwrites the fourth.
    while (length < capacity_ && buffer_[length] != 0)
        ++length;
    if (length == capacity_)
        length = capacity_ - 1;
    length_ = length;
    buffer_[length] = 0;
}

template <typename Char> bool EStringBase<Char>::Append(Char character)
{
    if (length_ >= kMaximumCharacters<Char>)
        return false;
    const std::uint32_t newLength = length_ + 1;
    // Grows once the new length reaches the capacity; a borrowed text (capacity 0) always moves
    // into an owned block here. Example: length 3, capacity 4 gives newLength 4, so the capacity
    // becomes 4 + 2 + 1 = 7.
    if (newLength >= capacity_ && !AllocBuffer(GrownCapacity(newLength)))
        return false;
    buffer_[newLength - 1] = character;
    buffer_[newLength] = 0;
    length_ = newLength;
    return true;
}

template <typename Char> bool EStringBase<Char>::Append(const Char* text)
{
    const std::uint32_t added = text != nullptr ? TextLength(text) : 0;
    // Written as a subtraction so the sum cannot wrap round.
    if (added > kMaximumCharacters<Char> - length_)
        return false;
    const std::uint32_t newLength = length_ + added;
    // The text may be part of this string's own block, which the resize may move.
    const bool inside = Overlaps(text);
    // Only the offset survives a move of the block; a borrowed text is copied to the same offsets,
    // so the offset holds there too.
    const std::uint32_t offset = inside ? static_cast<std::uint32_t>(text - buffer_) : 0;
    if (newLength >= capacity_ && !AllocBuffer(GrownCapacity(newLength)))
        return false;
    if (inside)
        text = buffer_ + offset;
    // For text inside the string the source ends at or before index length_, where the destination
    // starts, so the two ranges never overlap.
    CopyCharacters(buffer_ + length_, text, added);
    buffer_[newLength] = 0;
    length_ = newLength;
    return true;
}

template <typename Char> bool EStringBase<Char>::Assign(const Char* text)
{
    if (text != nullptr && text == buffer_)
        return true;
    if (text == nullptr) {
        if (length_ != 0)
            FreeBuffer();
        return true;
    }
    // Only an owned block needs the copy: AllocBuffer never touches a borrowed text, so a text
    // inside it can still be read after the resize.
    if (Overlaps(text) && capacity_ != 0) {
        // A tail of our own block: copy it out before the block is resized.
        EStringBase copy;
        copy.InitializeCopy(text, TextLength(text), 0);
        if (copy.buffer_ == nullptr) {
            FreeBuffer();
            return false;
        }
        // copy.buffer_ lies outside this string, so the recursive call takes the plain path below.
        return Assign(copy.buffer_);
    }
    const std::uint32_t length = TextLength(text);
    length_ = 0; // nothing of the old text is kept; the block may shrink below it
    // Example: a 10-character text gives capacity 10 + 5 + 1 = 16.
    if (length > kMaximumCharacters<Char> || !AllocBuffer(GrownCapacity(length))) {
        FreeBuffer();
        return false;
    }
    CopyCharacters(buffer_, text, length);
    buffer_[length] = 0;
    length_ = length;
    return true;
}

template <typename Char> int EStringBase<Char>::Compare(const Char* text) const
{
    // 8-bit text compares as signed bytes, 16-bit text as unsigned units.
    using Unit = std::conditional_t<sizeof(Char) == 1, signed char, char16_t>;
    // An empty string gives minus the text's first unit: negative before any non-empty text, 0 for
    // a null or empty one.
    if (length_ == 0)
        return text != nullptr ? -static_cast<int>(static_cast<Unit>(text[0])) : 0;
    if (text == nullptr)
        return static_cast<Unit>(buffer_[0]);
    // Example: "ab" against "ab" leaves the loop and returns minus text[2], which is 0; against
    // "abc" it returns minus 'c', a negative value.
    for (std::uint32_t i = 0; i < length_; ++i) {
        const int difference = static_cast<int>(static_cast<Unit>(buffer_[i])) - static_cast<Unit>(text[i]);
        if (difference != 0)
            return difference;
        // A zero inside this string: the text has ended and is a prefix of it.
        if (text[i] == 0)
            return 1;
    }
    return -static_cast<int>(static_cast<Unit>(text[length_]));
}

template <typename Char> std::uint32_t EStringBase<Char>::GrownCapacity(std::uint32_t length)
{
    // Computed in 64 bits so a length near UINT32_MAX cannot wrap; a saturated result is above
    // kMaximumCharacters, so AllocBuffer refuses it.
    const std::uint64_t capacity = std::uint64_t { length } + length / 2 + 1;
    return capacity > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(capacity);
}

template <typename Char> std::uint32_t EStringBase<Char>::TextLength(const Char* text)
{
    const std::size_t length = std::char_traits<Char>::length(text);
    return length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
}

template <typename Char> const Char* EStringBase<Char>::EmptyText()
{
    static const Char empty[1] = {};
    return empty;
}

template <typename Char>
void EStringBase<Char>::InitializeCopy(const Char* text, std::uint32_t count, std::uint32_t capacity)
{
    if (capacity < count)
        capacity = count;
    if (!AllocBuffer(capacity))
        return;
    CopyCharacters(buffer_, text, count);
    buffer_[count] = 0;
    length_ = count;
}

template <typename Char> void EStringBase<Char>::AssignString(const EStringBase& other)
{
    if (&other == this)
        return;
    // An empty source empties an owned block in place and keeps its capacity; a borrowed or
    // missing buffer goes on to get a block.
    if (other.length_ == 0 && capacity_ != 0) {
        buffer_[0] = 0;
        length_ = 0;
        return;
    }
    const std::uint32_t length = other.length_;
    length_ = 0;
    // length + 1 must itself stay within the limit. Example: a 5-character source gives capacity
    // 6.
    if (length > kMaximumCharacters<Char> - 1 || !AllocBuffer(length + 1)) {
        FreeBuffer();
        return;
    }
    CopyCharacters(buffer_, other.buffer_, length);
    buffer_[length] = 0;
    length_ = length;
}

template <typename Char> void EStringBase<Char>::MoveFrom(EStringBase& other) noexcept
{
    // The borrowed state travels too; the source is left without buffer, so its destructor frees
    // nothing.
    buffer_ = other.buffer_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.buffer_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

template <typename Char> bool EStringBase<Char>::Overlaps(const Char* text) const
{
    if (text == nullptr || buffer_ == nullptr)
        return false;
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer_);
    const auto end = reinterpret_cast<std::uintptr_t>(buffer_ + length_);
    // The end address counts, so a pointer to the terminator, an empty tail, is inside.
    return address >= begin && address <= end;
}

// Member definitions exist only in this file, so these two widths are the ones that link.
template class EStringBase<char>;
template class EStringBase<char16_t>;
