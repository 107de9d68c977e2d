// LAZ files: the header, the LASzip record, the chunk table (or, in a file
// whose writer stopped before it, the whole chunks found one after the
// other) and the chunks, decoded as torva-laz decodes them. What decodes is
// compressed again and must decode to the same records: the decoder may
// only ever hand over records that the encoder can make.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "laz/arithmetic.hpp"
#include "laz/chunk.hpp"
#include "laz/laz_file.hpp"
#include "text/stop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  static std::vector<std::uint8_t> records, again, chunk;
  const std::string_view file(reinterpret_cast<const char *>(data), size);
  try {
    laz::reader r(file, "fuzz.laz");
    const std::size_t length = r.layout().record_length;
    laz::chunk_encoder encoder(length - laz::point14_size);
    laz::chunk_decoder decoder(length - laz::point14_size);
    std::uint64_t points = 0;
    for (std::size_t n; (n = r.next(records)) > 0;) {
      points += n;
      if (records.size() != n * length) fuzz::finding("a chunk's records do not fill it");
      chunk.clear();
      encoder.encode(records.data(), n, chunk);
      again.resize(records.size());
      if (decoder.decode(chunk.data(), chunk.size(), n, again.data()) != chunk.size())
        fuzz::finding("a chunk made again is not read to its end");
      if (std::memcmp(again.data(), records.data(), records.size()) != 0)
        fuzz::finding("decoded records, compressed again, decode to other records");
    }
    if (points != r.points()) fuzz::finding("the chunks hold other points than the reader counts");
    if (!r.unfinished().empty() && r.evlr_offset() != 0)
      fuzz::finding("extended records taken from an unfinished file");
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
  } catch (const laz::damaged &d) {
    fuzz::finding("a chunk made from decoded records is refused", d.what());
  }
  return 0;
}
