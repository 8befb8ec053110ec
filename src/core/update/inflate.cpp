// Raw Deflate decompression through isa-l, with the CRC-32 of the output.
#include "core/update/inflate.h"

#include <isa-l.h>

#include <algorithm>
#include <string>

namespace vorn {

namespace {

// isa-l's inflate keeps the gzip CRC-32 (the zip one) of its output as it
// goes, which saves a second pass over the data.
class IsalInflater final : public Inflater {
 public:
  IsalInflater() { reset(); }

  void reset() override {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP_NO_HDR;
  }

  Result<Step> inflate(const unsigned char* in, size_t inSize, unsigned char* out,
                       size_t outSize) override {
    Step step;
    // isa-l counts in 32 bits; larger spans go in parts.
    constexpr size_t kPart = size_t{1} << 30;
    bool moved;
    do {
      auto inPart = static_cast<uint32_t>(std::min(inSize - step.consumed, kPart));
      auto outPart = static_cast<uint32_t>(std::min(outSize - step.produced, kPart));
      state_.next_in = const_cast<unsigned char*>(in + step.consumed);
      state_.avail_in = inPart;
      state_.next_out = out + step.produced;
      state_.avail_out = outPart;
      int rc = isal_inflate(&state_);
      step.consumed += inPart - state_.avail_in;
      step.produced += outPart - state_.avail_out;
      if (rc < 0) return Error("invalid Deflate data (isa-l error " + std::to_string(rc) + ")");
      step.finished = state_.block_state == ISAL_BLOCK_FINISH;
      moved = state_.avail_in != inPart || state_.avail_out != outPart;
    } while (!step.finished && moved && step.consumed < inSize && step.produced < outSize);
    return step;
  }

  uint32_t crc() const override { return state_.crc; }

 private:
  inflate_state state_;
};

}  // namespace

std::unique_ptr<Inflater> newInflater() { return std::make_unique<IsalInflater>(); }

}  // namespace vorn
