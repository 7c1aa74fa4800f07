// What a server of S3 and its users prescribe: signatures, documents, credentials.
#include "agent/Http/Address.h"
#include "agent/Remote/S3Backend.h"
#include "agent/Remote/S3Credentials.h"
#include "agent/Remote/XmlText.h"
#include "agent/Repository/Failure.h"
#include "agent/Run/UsageError.h"

#include <gtest/gtest.h>

#include <map>

using namespace Agent;
using namespace Agent::Remote;

namespace {

// The examples that Amazon publishes in "Signature Calculations for the Authorization Header".
TEST(S3Signature, MatchesPublishedExamples)
{
    const S3Credentials credentials{
        "AKIAIOSFODNN7EXAMPLE", Repo::Secret(Repo::AsBytes("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")), {}};
    constexpr std::time_t Time = 1369353600; // 2013-05-24T00:00:00Z
    const Repo::Id noContent = Repo::Id::Of({});
    const struct
    {
        const char* label;
        UnsignedRequest request;
        const char* signature;
    } rows[] = {
        {"part of an object",
         {Http::Method::Get, "/test.txt", {}, "", {{"range", "bytes=0-9"}}, noContent},
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"object",
         {Http::Method::Put,
          Http::PercentEncode("/test$file.text", "/"),
          {},
          "",
          {{"x-amz-storage-class", "REDUCED_REDUNDANCY"}, {"date", "Fri, 24 May 2013 00:00:00 GMT"}},
          Repo::Id::Of(Repo::AsBytes("Welcome to Amazon S3."))},
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"query without a value",
         {Http::Method::Get, "/", {{"lifecycle", ""}}, "", {}, noContent},
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"query in another order",
         {Http::Method::Get, "/", {{"prefix", "J"}, {"max-keys", "2"}}, "", {}, noContent},
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        UnsignedRequest request = row.request;
        request.host = "examplebucket.s3.amazonaws.com";
        const std::string value = SignedHeaders(request, credentials, "us-east-1", Time).back().value;
        EXPECT_EQ(value.substr(value.find("Signature=") + 10), row.signature);
    }
}

TEST(S3Region, IsThatOfHostName)
{
    for (const std::string host : {"s3.", "s3.dualstack.", "s3-"})
        EXPECT_EQ(RegionOfHost(host + "eu-west-9.amazonaws.com"), "eu-west-9") << host;
    EXPECT_EQ(RegionOfHost("s3.cn-north-1.amazonaws.com.cn"), "cn-north-1");
    for (const char* host : {"s3-external-1.amazonaws.com", "s3.amazonaws.com", "s3.eu-west-9.example"})
        EXPECT_EQ(RegionOfHost(host), "us-east-1") << host;
}

TEST(S3Document, HostileTextIsRefused)
{
    std::map<std::string, std::string> found;
    const auto keep = [&found](std::string_view parent, std::string_view name, std::string_view text) {
        found[std::string(parent) + "/" + std::string(name)] = text;
    };
    ReadXml("<?xml version=\"1.0\"?>\n<!-- <x> --><a:L xmlns:a='>'><K>1 &amp;&#x20;&lt;&#9312;</K><E/>"
            "<C><![CDATA[<&]]></C></a:L>\n",
            keep);
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {"L/K", "1 & <\xE2\x91\xA0"}, {"L/E", ""}, {"L/C", "<&"}, {"/L", ""}}));
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += "<a>";
    for (const std::string& text :
         {std::string(), std::string("<a>"), std::string("<a></b>"), std::string("<a/><b/>"),
          std::string("x<a/>"), std::string("<!DOCTYPE a [<!ENTITY b 'c'>]><a>&b;</a>"),
          std::string("<a>&b;</a>"), std::string("<a>&#xD800;</a>"), std::string("<a>&#4294967297;</a>"),
          std::string("<a b='"), std::string("<>"), std::string("</a>"), deep}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(ReadXml(text, keep), Repo::RepositoryError);
    }
}

TEST(S3Credentials, AreThoseOfEnvironmentThenOfFile)
{
    constexpr const char* File = "[default]\naws_access_key_id = a\naws_secret_access_key=b\n\n"
                                 "# [other]\n[ other ]\r\naws_access_key_id=c\r\naws_secret_access_key=d=\r\n"
                                 "aws_session_token=e\r\n[half]\naws_access_key_id=f\n";
    const struct
    {
        const char* label;
        std::map<std::string, std::string> variables;
        const char* found; // key, secret, token; null if there are none
    } rows[] = {
        {"variables", {{"AWS_ACCESS_KEY_ID", "x"}, {"AWS_SECRET_ACCESS_KEY", "y"}}, "x y "},
        {"half of the variables", {{"AWS_ACCESS_KEY_ID", "x"}, {"HOME", "/h"}}, nullptr},
        {"default profile", {{"HOME", "/h"}}, "a b "},
        {"profile", {{"HOME", "/h"}, {"AWS_PROFILE", "other"}}, "c d= e"},
        {"other file", {{"HOME", "/h"}, {"AWS_SHARED_CREDENTIALS_FILE", "/none"}}, nullptr},
        {"half of a profile", {{"HOME", "/h"}, {"AWS_PROFILE", "half"}}, nullptr},
        {"nothing", {}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto find = [&] {
            return FindCredentials(
                [&](const char* name) {
                    const auto found = row.variables.find(name);
                    return found == row.variables.end() ? nullptr : found->second.c_str();
                },
                "",
                [&](const std::string& path) {
                    return path == "/h/.aws/credentials" ? std::optional(Repo::Secret(Repo::AsBytes(File)))
                                                         : std::nullopt;
                });
        };
        if (row.found == nullptr) {
            EXPECT_THROW(find(), UsageError);
            continue;
        }
        const S3Credentials found = find();
        EXPECT_EQ(found.accessKey + " " + std::string(Repo::AsText(found.secretKey.View())) + " " +
                      std::string(Repo::AsText(found.sessionToken.View())),
                  row.found);
    }
}

} // namespace
