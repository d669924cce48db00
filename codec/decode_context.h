// Turns a coded byte stream back into plain bytes: the model decoder (an adaptive arithmetic
// code over context models, with copies out of the output history) or the bshf decipherer.
// Raw bytes come from a file object or from another decode context, through a refillable
// input buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/context_model.h"
#include "npl/heap/owned.h"
#include "npl/object/object.h"

class NPLFileObject;
class TVIBshfBuffer;

class TOVRADecodeContext : public NPLObject {
    NPL_DECLARE_CLASS(NPLObject)

public:
    /// An idle context with an input buffer of `size` bytes rounded up to a multiple of 4 (at
    /// least 4). A heap that yields no buffer leaves a context whose sources always seem dry.
    explicit TOVRADecodeContext(std::uint32_t size);
    TOVRADecodeContext(const TOVRADecodeContext&) = delete;
    TOVRADecodeContext& operator=(const TOVRADecodeContext&) = delete;
    /// Frees the buffer and tables; the sources are not owned.
    ~TOVRADecodeContext() override;

    void SetSourceFile(NPLFileObject* file);
    void SetSourceContext(TOVRADecodeContext* context);

    /// Up to `bytes` raw bytes from the source into `buffer`; 0 when it has no more. Override
    /// it to feed the context from anything else.
    virtual std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes);
    /// Runs the selected decoder; 0 when none is selected.
    std::uint32_t DecodeBytes(void* buffer, std::uint32_t bytes);
    /// The next `count` (1..32) stream bits, first bit most significant; 0 when the source
    /// ran dry (the bits gathered so far are lost).
    std::uint32_t ReadBits(std::uint32_t count);

    /// Starts a model-coded stream at the next unread input: fresh models and the first code
    /// word. Attach the source first.
    void StartModelDecoding();
    /// Up to `bytes` decoded bytes; fewer when the stream ended or is damaged. Once a stream
    /// is found damaged (a selector that cannot be decoded, a table a valid stream never
    /// makes), later calls give 0 until the next start.
    std::uint32_t DecodeModelBytes(void* buffer, std::uint32_t bytes);

    /// Starts an enciphered stream at the next unread input with `passPhrase` (8-bit text; null
    /// or empty means TVIBshfBuffer::DefaultPassPhrase).
    void StartBshfDecoding(const char* passPhrase);
    /// Up to `bytes` deciphered bytes; a block cut short by the end of the source is dropped.
    std::uint32_t DecodeBshfBytes(void* buffer, std::uint32_t bytes);

private:
    enum class Decoder { None, Model, Bshf };

    /// Refills an empty input buffer from the source; false when the source is dry. With
    /// `wordFill` a count that is not a multiple of 4 is completed with zero bytes.
    bool Refill(bool wordFill);
    /// Loads the next 32-bit word into the bit buffer. A dry source gives a zero word marked
    /// as lying beyond the stream, which a step may look at but not consume.
    void LoadWord();
    /// Shifts the next `count` (0..32) stream bits into `value` from the right; false when
    /// they lie beyond the stream.
    bool TakeBits(std::uint32_t count, std::uint32_t& value);
    /// The arithmetic decoder's registers. The decoding loop keeps them in locals: every byte
    /// it stores could alias a member, and members would be reloaded after each one. The
    /// members hold them between calls and for the rare steps out of line.
    struct Registers {
        std::uint32_t code;
        std::uint32_t range;
        std::uint32_t bitBuffer;
        std::int32_t bitCount;
        bool beyondStream;
    };
    /// Stores the bit buffer of `regs` in the members (before a step out of line) and, after
    /// it, takes it back.
    void StoreBits(const Registers& regs);
    void TakeBackBits(Registers& regs) const;
    /// The index of the entry of `model` that the code selects, with `regs` moved on past it;
    /// -1 when the stream is dry or damaged.
    [[gnu::always_inline]] inline int DecodeEntry(const SymbolModel& model, Registers& regs);
    /// Decodes and counts one symbol of `model`; -1 for failure and for the escape.
    [[gnu::always_inline]] inline int DecodeModelSymbol(SymbolModel& model, Registers& regs);
    /// Shifts `shift` bits into `code` when the bit buffer (in the members) holds fewer; false
    /// when they lie beyond the stream.
    bool ShiftInBeyondBuffer(std::uint32_t shift, std::uint32_t& code);
    /// The loop of DecodeModelBytes, on registers in locals that DecodeModelBytes stores back
    /// however the loop ends.
    [[gnu::always_inline]] inline std::uint32_t DecodeModelLoop(
        std::uint8_t* out, std::uint32_t bytes, Registers& regs);

    std::int32_t bitCount_ = 0;
    std::uint32_t bitBuffer_ = 0;
    /// The bit buffer holds the zero word of a dry source.
    bool beyondStream_ = false;
    std::uint32_t capacity_ = 0;
    std::uint32_t available_ = 0;
    npl::OwnedBlock input_;
    const std::uint8_t* read_ = nullptr;
    NPLFileObject* sourceFile_ = nullptr;
    TOVRADecodeContext* sourceContext_ = nullptr;
    Decoder decoder_ = Decoder::None;
    std::uint32_t code_ = 0;
    std::uint32_t range_ = 0;
    ContextModel model_;
    std::int32_t pendingCopy_ = 0;
    std::int32_t copySource_ = 0;
    std::int32_t endFlag_ = 0;
    std::unique_ptr<TVIBshfBuffer> bshf_;
    std::uint32_t blockPosition_ = 32;
};
