// Writes the seeds of the partition images' primitive fuzz targets, made with
// the image code itself: make_image_seeds CORPUS_FOLDER (e.g. fuzz/corpus)
// fills CORPUS_FOLDER/image_store_fuzz and CORPUS_FOLDER/chunk_inflate_fuzz.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "resizer/library/compression.h"
#include "resizer/library/store_builder.h"

namespace {

using SeedBytes = std::vector<std::uint8_t>;

// Takes the length from the vector, so zero bytes inside a seed are written like the others. The
// folder is made first because an ofstream would not create it.
void WriteSeed(const std::filesystem::path& folder, const std::string& name, const SeedBytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A plan byte, then the store.
SeedBytes StoreSeed(std::uint8_t plan, const resizer::StoreBuilder& builder) {
    // One byte more than the store, which is written from the second byte on. The builder is only
    // read, so one store can serve several plans.
    SeedBytes out(1 + builder.GetSize());
    out[0] = plan;
    builder.Get(out.data() + 1);
    return out;
}

// Id, expected length (u24), then the chunk.
SeedBytes ChunkSeed(resizer::compression_algorithm algorithm, const SeedBytes& input,
                    unsigned expected) {
    const auto compressor = resizer::CreateCompressor(algorithm);
    SeedBytes packed(compressor->MaxOutputSize(static_cast<unsigned>(input.size())));
    // The buffer starts at the largest size the compressor may need and is then cut to the size
    // Process returns, so no unused tail gets into the seed.
    packed.resize(compressor->Process(input.data(), static_cast<unsigned>(input.size()),
                                      packed.data(), static_cast<unsigned>(packed.size())));
    // The length goes low byte first and keeps 24 bits: 70000 (0x11170) becomes 70 11 01. It comes
    // from the caller, not from input, so a seed can state a length that differs from its data.
    SeedBytes out = {static_cast<std::uint8_t>(algorithm), static_cast<std::uint8_t>(expected),
                     static_cast<std::uint8_t>(expected >> 8),
                     static_cast<std::uint8_t>(expected >> 16)};
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];

    // Stores shaped like the archive's: a trailer-like record set, a
    // parameter record with long values, markers.
    {
        resizer::StoreBuilder trailer;
        trailer.Add(1, 0x94E18A2Bu);
        trailer.Add(2, std::uint64_t{123456789});
        trailer.Add(5, std::uint64_t{300});
        // The literal is split because "\xFEd" would be read as one hex escape, 'd' being a hex
        // digit. The length of 12 is given because the text holds zeros: two bytes of byte order
        // mark, eight of "desc" in UTF-16 and two of terminator.
        trailer.Add(34, "\xFF\xFE" "d\0e\0s\0c\0\0\0", 12);
        trailer.Add(97, "C:", 2);
        trailer.Add(99);
        trailer.Add(157, 0x7FFFFFFFu);
        const auto folder = root / "image_store_fuzz";
        WriteSeed(folder, "trailer_ptr", StoreSeed(0x00, trailer));
        WriteSeed(folder, "trailer_u32", StoreSeed(0x43, trailer));
        WriteSeed(folder, "trailer_all_tags", StoreSeed(0x80, trailer));

        resizer::StoreBuilder params;
        const SeedBytes longValue(200, 0x5A);
        params.Add(3, longValue.data(), 200);
        // The casts choose the overload of Add by the type of the value, here one byte and below
        // two.
        params.Add(4, static_cast<unsigned char>(7));
        params.Add(9, static_cast<unsigned short>(512));
        params.Add(250, 0u, true);
        WriteSeed(folder, "params_ptr", StoreSeed(0x00, params));
        WriteSeed(folder, "params_u8", StoreSeed(0x41, params));
    }

    // Chunks of every id: text-like data, zeros, random bytes, nothing.
    {
        // A fixed start value makes each run write the same bytes. The text draws from the
        // generator before the noise, so a change to the text loop changes the noise too.
        std::mt19937 random(12);
        SeedBytes text;
        const std::string words = "sector block chunk map image list trailer ";
        // Each round adds 43 bytes and the size is tested before it, so the text ends at 6020
        // bytes, not 6000.
        while (text.size() < 6000) {
            text.insert(text.end(), words.begin(), words.end());
            text.push_back(static_cast<std::uint8_t>('a' + random() % 26));
        }
        SeedBytes noise(3000);
        for (auto& byte : noise) {
            byte = static_cast<std::uint8_t>(random());
        }
        const auto folder = root / "chunk_inflate_fuzz";
        for (resizer::compression_algorithm id = 0; id <= resizer::compression_format::kLast; ++id) {
            const std::string name = "id" + std::to_string(id);
            WriteSeed(folder, name + "_text", ChunkSeed(id, text, static_cast<unsigned>(text.size())));
        }
        // 70000 is above 65535, so this seed needs the third length byte.
        WriteSeed(folder, "id1_zeros", ChunkSeed(1, SeedBytes(70000, 0), 70000));
        WriteSeed(folder, "id1_noise", ChunkSeed(1, noise, 3000));
        WriteSeed(folder, "id0_empty", ChunkSeed(0, {}, 0));
        // States 8000 bytes where the text has 6020, so the expected length exceeds what was
        // packed.
        WriteSeed(folder, "id7_longer_buffer", ChunkSeed(7, text, 8000));
        // Spelled out by hand, so no compressor is asked for id 12. The length bytes 0, 1, 0 stand
        // for 256, and two bytes of chunk follow.
        WriteSeed(folder, "id12_unknown", {12, 0, 1, 0, 0x78, 0x01});
    }
    return 0;
}
