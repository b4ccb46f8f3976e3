// SHA-256 and Base64 against published vectors (FIPS 180, RFC 4648) and lengths around a block.

#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "core/sha256.hpp"

namespace perivane {
namespace {

TEST(DigestTest, Sha256MatchesThePublishedDigests) {
  struct Case {
    std::string data;
    const char* digest;
  };
  // Padding adds at least 9 bytes, one marker and eight for the length. So 55 bytes fill one
  // 64-byte block exactly (55 + 9 = 64), while 56 need a second; 119 fill two (119 + 9 = 128),
  // while 120 need a third. The Korean row is hashed as its UTF-8 bytes.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Where the length no longer fits in the last block, and where a block is full.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(57, 'a'), "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {"작업 제목\n2분 전", "53a797a12baea9829042b8802534ec29c938f20db6b431de4508b3f757c805f4"},
  };
  for (const Case& c : cases) {
    // The size in bytes identifies the failing row.
    EXPECT_EQ(sha256Hex(c.data), c.digest) << c.data.size();
  }
}

TEST(DigestTest, Base64MatchesTheStandard) {
  struct Case {
    std::string bytes;
    const char* encoded;
  };
  // Three bytes become four characters; one byte left over ends in "==", two in "=". The bytes ff
  // fe fd split into 63, 63, 59, 61, which gives "//79" and covers values above 0x7f. The zero
  // bytes need an explicit length, because a plain literal would end at the first one.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64(c.bytes), c.encoded) << c.encoded;
  }
}

}  // namespace
}  // namespace perivane
