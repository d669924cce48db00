#include "codec/decode_context.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/bshf_buffer.h"
#include "codec/buffer_capacity.h"
#include "file/file_object.h"
#include "npl/base/debug_trace.h"
#include "npl/heap/heap.h"

NPL_DEFINE_CLASS(TOVRADecodeContext, NPLObject, "TOVRADecodeContext")

namespace {

// "警告：ReadNextData 関数がオーバーライドされていません。\n" in code page 932.
const char kReadNextDataNotOverridden[] = "\x8c\x78\x8d\x90\x81\x46"
                                          "ReadNextData "
                                          "\x8a\xd6\x90\x94\x82\xaa\x83\x49\x81\x5b\x83\x6f\x81\x5b\x83\x89\x83\x43"
                                          "\x83\x68\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

/// A stream word: its first byte is the most significant.
std::uint32_t StreamWord(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
        | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

TOVRADecodeContext::TOVRADecodeContext(std::uint32_t size)
    : capacity_(CoderBufferCapacity(size))
{
    input_ = npl::AllocateBlock(capacity_);
    if (input_ == nullptr)
        capacity_ = 0;
    read_ = input_.get();
}

// Here, where the cipher's buffer is a complete type.
TOVRADecodeContext::~TOVRADecodeContext() = default;

void TOVRADecodeContext::SetSourceFile(NPLFileObject* file)
{
    sourceFile_ = file;
    sourceContext_ = nullptr;
}

void TOVRADecodeContext::SetSourceContext(TOVRADecodeContext* context)
{
    sourceContext_ = context;
    sourceFile_ = nullptr;
}

std::uint32_t TOVRADecodeContext::ReadNextData(void* buffer, std::uint32_t bytes)
{
    if (sourceFile_ != nullptr)
        return sourceFile_->Read(buffer, bytes);
    if (sourceContext_ != nullptr)
        return sourceContext_->DecodeBytes(buffer, bytes);
    DebugTrace(kReadNextDataNotOverridden);
    return 0;
}

std::uint32_t TOVRADecodeContext::DecodeBytes(void* buffer, std::uint32_t bytes)
{
    switch (decoder_) {
    case Decoder::Model:
        return DecodeModelBytes(buffer, bytes);
    case Decoder::Bshf:
        return DecodeBshfBytes(buffer, bytes);
    case Decoder::None:
        break;
    }
    return 0;
}

bool TOVRADecodeContext::Refill(bool wordFill)
{
    read_ = input_.get();
    available_ = 0;
    if (input_ == nullptr)
        return false;
    // A source that claims more than it was asked for is taken at the buffer's size.
    const std::uint32_t got = std::min(ReadNextData(input_.get(), capacity_), capacity_);
    if (got == 0)
        return false;
    available_ = got;
    if (wordFill) {
        available_ = (got + 3) & ~3u;
        std::memset(input_.get() + got, 0, available_ - got);
    }
    return true;
}

void TOVRADecodeContext::LoadWord()
{
    if (available_ == 0 && !Refill(true)) {
        bitBuffer_ = 0;
        bitCount_ = 32;
        beyondStream_ = true;
        return;
    }
    // Only a deciphered stream read before leaves a buffer that is not whole words; its last
    // bytes are completed with zeros like any short refill.
    std::uint8_t word[4] = {};
    const std::uint32_t taken = std::min<std::uint32_t>(available_, 4);
    std::memcpy(word, read_, taken);
    read_ += taken;
    available_ -= taken;
    bitBuffer_ = StreamWord(word);
    bitCount_ = 32;
    beyondStream_ = false;
}

bool TOVRADecodeContext::TakeBits(std::uint32_t count, std::uint32_t& value)
{
    while (count > 0) {
        if (bitCount_ == 0)
            LoadWord();
        if (beyondStream_)
            return false;
        const std::uint32_t k = std::min(count, static_cast<std::uint32_t>(bitCount_));
        if (k == 32) {
            value = bitBuffer_;
            bitBuffer_ = 0;
        } else {
            value = value << k | bitBuffer_ >> (32 - k);
            bitBuffer_ <<= k;
        }
        bitCount_ -= static_cast<std::int32_t>(k);
        count -= k;
    }
    return true;
}

std::uint32_t TOVRADecodeContext::ReadBits(std::uint32_t count)
{
    std::uint32_t value = 0;
    return TakeBits(count, value) ? value : 0;
}

void TOVRADecodeContext::StoreBits(const Registers& regs)
{
    bitBuffer_ = regs.bitBuffer;
    bitCount_ = regs.bitCount;
    beyondStream_ = regs.beyondStream;
}

void TOVRADecodeContext::TakeBackBits(Registers& regs) const
{
    regs.bitBuffer = bitBuffer_;
    regs.bitCount = bitCount_;
    regs.beyondStream = beyondStream_;
}

bool TOVRADecodeContext::ShiftInBeyondBuffer(std::uint32_t shift, std::uint32_t& code)
{
    if (!beyondStream_ && available_ >= 4) {
        // They run on into the next word, whole in the input buffer: without the bit reader.
        const auto held = static_cast<std::uint32_t>(bitCount_);
        if (held > 0)
            code = code << held | bitBuffer_ >> (32 - held);
        const std::uint32_t word = StreamWord(read_);
        read_ += 4;
        available_ -= 4;
        const std::uint32_t rest = shift - held;
        code = code << rest | word >> (32 - rest);
        bitBuffer_ = word << rest;
        bitCount_ = static_cast<std::int32_t>(32 - rest);
        return true;
    }
    std::uint32_t bits = 0;
    if (!TakeBits(shift, bits))
        return false;
    code = code << shift | bits;
    return true;
}

int TOVRADecodeContext::DecodeEntry(const SymbolModel& model, Registers& regs)
{
    // The word is loaded before the step knows whether it needs new bits; when the source is
    // dry, a step that needs none still succeeds on the zero word.
    if (regs.bitCount == 0) {
        LoadWord();
        TakeBackBits(regs);
    }
    const std::uint32_t total = model.total;
    // A valid stream keeps the code below the range; anything else is damage, and it also
    // keeps the products below in 30 bits. No model's total is ever 0 or above the limit.
    if (regs.code >= regs.range || total - 1u >= SymbolModel::TotalLimit)
        return -1;
    std::uint32_t cum = 0;
    const int found = model.FindCumulative(regs.code * total, regs.range, cum);
    if (found < 0)
        return -1;
    const auto r = static_cast<std::uint32_t>(found);
    const std::uint32_t low = model.DivideByTotal(cum * regs.range + total - 1);
    std::uint32_t range = model.DivideByTotal(model.symbols[r].count * regs.range);
    if (range == 0)
        return -1;
    std::uint32_t code = regs.code - low;
    const std::uint32_t shift = static_cast<std::uint32_t>(std::countl_zero(range)) - 16;
    if (shift > 0) {
        if (shift <= static_cast<std::uint32_t>(regs.bitCount) && !regs.beyondStream) {
            // The bits are in the buffer already: the common case, without a call.
            code = code << shift | regs.bitBuffer >> (32 - shift);
            regs.bitBuffer <<= shift;
            regs.bitCount -= static_cast<std::int32_t>(shift);
        } else {
            StoreBits(regs);
            const bool shifted = ShiftInBeyondBuffer(shift, code);
            TakeBackBits(regs);
            if (!shifted)
                return -1;
        }
        range <<= shift;
    }
    regs.code = code;
    regs.range = range;
    return static_cast<int>(r);
}

int TOVRADecodeContext::DecodeModelSymbol(SymbolModel& model, Registers& regs)
{
    const int r = DecodeEntry(model, regs);
    if (r < 0)
        return -1;
    const int symbol = model.symbols[r].symbol;
    model.BumpSymbol(static_cast<std::uint32_t>(r));
    return symbol;
}

void TOVRADecodeContext::StartModelDecoding()
{
    decoder_ = Decoder::None;
    // The zero word of a dry source holds no stream bits; a new stream starts at real input.
    if (beyondStream_) {
        bitCount_ = 0;
        beyondStream_ = false;
    }
    if (!model_.Allocate())
        return;
    model_.Reset();
    code_ = ReadBits(32);
    range_ = 0xFFFF;
    pendingCopy_ = 0;
    copySource_ = 0;
    endFlag_ = 0;
    decoder_ = Decoder::Model;
}

std::uint32_t TOVRADecodeContext::DecodeModelLoop(std::uint8_t* out, std::uint32_t bytes, Registers& regs)
{
    SymbolModel& root = model_.Root();
    std::uint32_t produced = 0;
    // The model of the next byte, when it was found ahead, and its depth. A literal's context
    // is known as soon as the literal is: the descent for the next byte reads only the tree, so
    // it is made at once, and the model's first word is read too, so that the updates of this
    // byte overlap both instead of waiting for them. Only growth changes the tree, and then the
    // descent is made again.
    SymbolModel* next = nullptr;
    std::uint32_t nextDepth = 0;
    auto lookAhead = [this, &next, &nextDepth](int symbol) {
        if (symbol == SymbolModel::Escape)
            return;
        next
            = model_.Descend(ContextModel::NextContext(model_.Context(), static_cast<std::uint8_t>(symbol)), nextDepth);
        (void)*static_cast<const volatile std::uint32_t*>(&next->total);
    };
    while (produced < bytes) {
        if (pendingCopy_ > 0) {
            const std::uint32_t k = std::min(static_cast<std::uint32_t>(pendingCopy_), bytes - produced);
            copySource_ = model_.AppendCopy(copySource_, out + produced, k);
            produced += k;
            pendingCopy_ -= static_cast<std::int32_t>(k);
            next = nullptr;
            continue;
        }

        std::uint32_t depth = nextDepth;
        SymbolModel* node = next != nullptr ? next : model_.Descend(depth);
        next = nullptr;
        const int r = DecodeEntry(*node, regs);
        if (r < 0)
            return produced;
        int symbol = node->symbols[r].symbol;
        lookAhead(symbol);
        node->BumpSymbol(static_cast<std::uint32_t>(r));
        if (symbol == SymbolModel::Escape && node != &root) {
            const int r2 = DecodeEntry(root, regs);
            if (r2 < 0)
                return produced;
            symbol = root.symbols[r2].symbol;
            lookAhead(symbol);
            root.BumpSymbol(static_cast<std::uint32_t>(r2));
            // A valid stream escapes only from a model that lacks the byte.
            if (symbol != SymbolModel::Escape && (node->Holds(symbol) || !node->InsertSymbol(symbol))) {
                endFlag_ = 1;
                return produced;
            }
        }

        if (symbol != SymbolModel::Escape) {
            const auto byte = static_cast<std::uint8_t>(symbol);
            model_.AppendHistory(byte);
            out[produced++] = byte;
            if (model_.Grow(*node, depth, byte))
                next = nullptr;
            continue;
        }

        const int selector = DecodeModelSymbol(model_.Selectors(), regs);
        if (selector < 0) {
            endFlag_ = 1;
            return produced;
        }
        const int length = DecodeModelSymbol(selector == 0 ? model_.RunLengths() : model_.MatchLengths(), regs);
        if (length < 0)
            return produced;
        // A copy of nothing makes no progress; a valid stream never holds one, and a damaged
        // one could otherwise spin without end.
        if (length == 0) {
            endFlag_ = 1;
            return produced;
        }
        pendingCopy_ = length;
        if (selector == 0)
            copySource_ = -1;
        else
            copySource_ = static_cast<std::int32_t>(
                (model_.Occurrence(model_.LastByte(), static_cast<std::uint32_t>(selector)) + 1) & HistoryWindow::Mask);
    }
    return produced;
}

std::uint32_t TOVRADecodeContext::DecodeModelBytes(void* buffer, std::uint32_t bytes)
{
    if (decoder_ != Decoder::Model || endFlag_ != 0)
        return 0;
    Registers regs { code_, range_, bitBuffer_, bitCount_, beyondStream_ };
    const std::uint32_t produced = DecodeModelLoop(static_cast<std::uint8_t*>(buffer), bytes, regs);
    code_ = regs.code;
    range_ = regs.range;
    StoreBits(regs);
    return produced;
}

void TOVRADecodeContext::StartBshfDecoding(const char* passPhrase)
{
    decoder_ = Decoder::None;
    if (bshf_ == nullptr)
        bshf_.reset(new TVIBshfBuffer);
    if (bshf_ == nullptr || !bshf_->Start(passPhrase))
        return;
    blockPosition_ = TVIBshfBuffer::BlockSize;
    decoder_ = Decoder::Bshf;
}

std::uint32_t TOVRADecodeContext::DecodeBshfBytes(void* buffer, std::uint32_t bytes)
{
    if (decoder_ != Decoder::Bshf)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t produced = 0;
    while (produced < bytes) {
        if (blockPosition_ >= TVIBshfBuffer::BlockSize) {
            std::uint32_t filled = 0;
            while (filled < TVIBshfBuffer::BlockSize) {
                if (available_ == 0 && !Refill(false))
                    return produced;
                const std::uint32_t k = std::min(available_, TVIBshfBuffer::BlockSize - filled);
                std::memcpy(bshf_->inputBlock + filled, read_, k);
                read_ += k;
                available_ -= k;
                filled += k;
            }
            bshf_->DecodeBuffer();
            blockPosition_ = 0;
        }
        const std::uint32_t k = std::min(TVIBshfBuffer::BlockSize - blockPosition_, bytes - produced);
        std::memcpy(out + produced, bshf_->outputBlock + blockPosition_, k);
        blockPosition_ += k;
        produced += k;
    }
    return produced;
}
