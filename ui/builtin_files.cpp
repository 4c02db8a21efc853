/*
 * Finds an embedded file by path and language and unpacks its Brotli data into a new string on
 * every call, keeping nothing between calls. An unknown path and data that fails to unpack both
 * give an empty result.
 */
#include "builtin_files.hpp"

#include <brotli/decode.h>

#include <memory>

namespace karvo::builtin {

std::optional<Content> lookup(std::string_view path, std::string_view language) {
    for (const auto& file : files()) {
        // A file without a language suits any request. The first match wins, so the order of the
        // list matters.
        if (file.path != path || (!file.language.empty() && file.language != language)) continue;
        std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
            BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
        if (!decoder) return std::nullopt;
        std::string bytes;
        size_t available_in = file.compressed.size();
        const uint8_t* next_in = file.compressed.data();
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
        while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            uint8_t chunk[16384];
            size_t available_out = sizeof chunk;
            uint8_t* next_out = chunk;
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            // Only the filled part is appended: 40000 bytes arrive as 16384, 16384 and 7232.
            bytes.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
        }
        // All input was offered at once, so a request for more means truncated data; the partial
        // bytes are dropped.
        if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
        return Content{std::string(file.content_type), std::move(bytes)};
    }
    return std::nullopt;
}

}  // namespace karvo::builtin
