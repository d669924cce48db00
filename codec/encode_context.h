// Turns plain bytes into a coded stream: the model encoder, which chooses between a literal in
// the context models and a copy out of the history by estimated code length, or the bshf
// encipherer. Output collects in a buffer that is handed to a file object or to another
// encode context whenever it is full, and at the finish.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/context_model.h"
#include "codec/copy_finder.h"
#include "npl/heap/owned.h"
#include "npl/object/object.h"

class NPLFileObject;
class TVIBshfBuffer;

class TOVRAEncodeContext : public NPLObject {
    NPL_DECLARE_CLASS(NPLObject)

public:
    /// Search flags of StartModelEncoding.
    enum SearchFlags : std::uint32_t {
        SearchHistory = 0x01, ///< look for copies out of the history
        SearchRepeats = 0x02, ///< look for repeats of the last byte
    };

    /// An idle context with an output buffer of `size` bytes rounded up to a multiple of 4 (at
    /// least 4). A heap that yields no buffer leaves a context whose every finish fails.
    explicit TOVRAEncodeContext(std::uint32_t size);
    TOVRAEncodeContext(const TOVRAEncodeContext&) = delete;
    TOVRAEncodeContext& operator=(const TOVRAEncodeContext&) = delete;
    /// Frees the buffer and tables. Writes nothing: the owner finishes the stream first.
    ~TOVRAEncodeContext() override;

    void SetTargetFile(NPLFileObject* file);
    void SetTargetContext(TOVRAEncodeContext* context);

    /// Hands `bytes` bytes of output to the sink; the count it accepted. Override it to send
    /// the output elsewhere.
    virtual std::uint32_t WriteNextData(const void* data, std::uint32_t bytes);
    /// Runs the selected encoder; 0 when none is selected.
    std::uint32_t EncodeBytes(const void* data, std::uint32_t bytes);
    /// Appends the top `count` (1..32) bits of `bits`, most significant first. 1 when a
    /// hand-over fell short (now or before, since the start), else 0.
    int WriteBits(std::uint32_t bits, std::uint32_t count);
    /// Completes the last word with zero bits and hands the whole buffer over: 0, or 1 when
    /// any hand-over of the stream fell short.
    int FlushBits();

    /// Starts a model-coded stream with SearchFlags; nothing is written yet.
    void StartModelEncoding(std::uint32_t flags);
    /// Codes all `bytes` bytes (a copy never reaches beyond them) and returns their count; 0
    /// when no model stream is started.
    std::uint32_t EncodeModelBytes(const void* data, std::uint32_t bytes);
    /// Writes the end of the code and flushes: 0, or 1 when the stream could not be handed
    /// over in full.
    int FinishModelEncoding();

    /// Starts an enciphered stream with `passPhrase` (8-bit text; null or empty means
    /// TVIBshfBuffer::DefaultPassPhrase).
    void StartBshfEncoding(const char* passPhrase);
    /// Enciphers whole blocks as they fill; the count consumed, fewer than `bytes` when a
    /// hand-over fell short.
    std::uint32_t EncodeBshfBytes(const void* data, std::uint32_t bytes);
    /// Completes the last block with TVIBshfBuffer::FillByte and flushes: 0 or 1 as
    /// FinishModelEncoding.
    int FinishBshfEncoding();

private:
    enum class Encoder { None, Model, Bshf };

    /// Puts one 32-bit word into the buffer, most significant byte first; there must be room.
    void PutWord(std::uint32_t word);
    /// Stores one 32-bit word, handing the buffer over when it is full.
    void StoreWord(std::uint32_t word);
    /// Hands the filled part of the buffer to the sink. After a short hand-over the stream is
    /// broken: the buffer is emptied so that nothing is stored beyond it, and the failure
    /// stays until the next start.
    void HandOver();
    /// Writes a held-back 0 bit and the `ones` 1 bits after it.
    void WriteHeldBack(std::int32_t ones);
    /// Codes entry `index` of `model`, with `cum` the sum of the counts in front of it, and
    /// counts it.
    void EncodeEntry(SymbolModel& model, std::uint32_t index, std::uint32_t cum);
    void EncodeModelSymbol(SymbolModel& model, int symbol);
    /// Appends an input byte to the history, and to the copy search's chains when it looks
    /// for copies.
    void AppendHistory(std::uint8_t byte);
    /// Records where the root model's entries `from` up to `to` hold each byte value (after
    /// a start, all of them; after a bump, those that moved). The root holds every byte value
    /// and is searched for most literals and estimates, with its rare bytes far back.
    void IndexRoot(std::uint32_t from, std::uint32_t to);
    /// Codes `byte` in the root.
    void EncodeInRoot(std::uint8_t byte);
    /// The estimated code length of `byte` in the root.
    [[nodiscard]] std::uint32_t EstimateInRoot(std::uint8_t byte) const
    {
        return model_.Root().EstimateCodeLength(rootIndex_[byte]);
    }
    /// Whether coding `length` bytes from `data` as literals, with the models as they are, is
    /// estimated to take at least `cost` bits.
    [[nodiscard]] bool LiteralsCostAtLeast(const std::uint8_t* data, std::uint32_t length, std::uint32_t cost) const;

    std::int32_t bitCount_ = 0;
    std::uint32_t bitAccumulator_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t fill_ = 0;
    npl::OwnedBlock output_;
    bool handOverFailed_ = false;
    NPLFileObject* targetFile_ = nullptr;
    TOVRAEncodeContext* targetContext_ = nullptr;
    Encoder encoder_ = Encoder::None;
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0;
    std::uint32_t delay_ = 0;
    std::int32_t pendingOnes_ = -1;
    ContextModel model_;
    CopyFinder copyFinder_;
    std::uint16_t rootIndex_[256] = {};
    std::uint32_t searchFlags_ = 0;
    std::unique_ptr<TVIBshfBuffer> bshf_;
    std::uint32_t blockFill_ = 0;
};
