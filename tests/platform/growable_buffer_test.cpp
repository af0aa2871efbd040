// CGrowableBuffer, the byte buffer that carries key material.
#include <gtest/gtest.h>

#include <string>

#include "platform/growable_buffer.h"
#include "tests/support/key_bytes.h"

namespace {

using testing_support::Bytes;

TEST(GrowableBufferTest, AppendingItsOwnBytesAcrossAGrowthKeepsThem) {
  CGrowableBuffer buffer;
  buffer.Append("0123456789abcdef", 16);  // full: the next append reallocates
  buffer.Append(buffer.GetData(), buffer.GetSize());
  EXPECT_EQ(Bytes(buffer), "0123456789abcdef0123456789abcdef");
  buffer.Append(buffer.GetData() + 4, 4);  // with room to spare
  EXPECT_EQ(Bytes(buffer), "0123456789abcdef0123456789abcdef4567");
}

TEST(GrowableBufferTest, CopiesAreIndependent) {
  CGrowableBuffer original(4);
  original.Append("key", 3);
  CGrowableBuffer copy(original);
  copy.Append("!", 1);
  CGrowableBuffer assigned;
  assigned = original;
  original.Clear();
  EXPECT_TRUE(original.IsEmpty());
  EXPECT_EQ(Bytes(copy), "key!");
  EXPECT_EQ(Bytes(assigned), "key");
}

}  // namespace
