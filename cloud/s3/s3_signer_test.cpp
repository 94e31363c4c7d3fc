// The request signature against the worked examples that the service's
// documentation publishes, and the fixed order of signed headers.
#include "cloud/s3/s3_signer.h"

#include <gtest/gtest.h>

#include "cloud/s3/s3_encode.h"
#include "tests/test_host.h"

namespace {

constexpr char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

S3SigningSpec Example(S3Pairs query) {
  S3SigningSpec r;
  r.method = "GET";
  r.path = "/";
  r.query = std::move(query);
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"}, {"x-amz-date", "20130524T000000Z"},
               {"x-amz-content-sha256", kEmptyHash}};
  r.payloadHash = kEmptyHash;
  r.time = "20130524T000000Z";
  r.region = "us-east-1";
  r.service = "s3";
  r.accessKey = "AKIAIOSFODNN7EXAMPLE";
  return r;
}

TEST(S3Signer, PublishedExamplesSignAlike) {
  struct Case {
    S3Pairs query;
    const char* signature;
  } cases[] = {
      {{{"lifecycle", ""}}, "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {{{"prefix", "J"}, {"max-keys", "2"}}, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const Case& c : cases) {
    S3SignatureSpec s;
    ASSERT_TRUE(S3SignRequest(Example(c.query), kSecret, &s));
    EXPECT_EQ(s.signature, c.signature) << s.canonicalRequest;
    EXPECT_EQ(s.authorization,
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                          "SignedHeaders=host;x-amz-content-sha256;x-amz-date,Signature=") +
                  c.signature);
  }
}
}  // namespace
