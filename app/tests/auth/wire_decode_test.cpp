// Strict decoding of the desktop API answers: exact error texts with positions, unknown members
// skipped, optional members, and the records written back for the UI.
#include "auth/wire_decode.h"

#include <string>

#include <gtest/gtest.h>

#include "lib/records.h"

namespace kavrel {
namespace {

// Holds only the three members the decoder requires, so limitUsd and resetAt are absent here. Its
// length of 46 characters also fixes several error columns below.
const std::string SPEND_LIMIT = R"({"enabled":false,"spentUsd":3,"reached":false})";

// The prefix ends in a comma, so the caller's members must not start with one. Passing an empty
// string would leave a trailing comma.
std::string ensure_with(const std::string& members) {
    return R"({"key":"k","keyMasked":"k***","keyType":"standard","created":true,)" + members + "}";
}

TEST(WireDecode, EnsureResponseWithOptionalMembersAbsentOrNullAndExtraMembers) {
    // Two forms of the same limit: one with its optional members left out, and one with them null
    // plus an unknown "extra" holding nested arrays and objects. Both must decode alike.
    for (const std::string& limit :
         {SPEND_LIMIT, std::string(R"({"enabled":false,"limitUsd":null,"spentUsd":3,)"
                                   R"("reached":false,"resetAt":null,"extra":[1,{"a":2}]})")}) {
        // Whitespace of every kind (space, newline, carriage return, tab) is accepted around the
        // object. The top-level "id" is an unknown member and is skipped.
        auto decoded = decode_ensure_response(
            " \n" + ensure_with(R"("id":7,"spendLimit":)" + limit) + "\r\n\t");
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->key, "k");
        EXPECT_EQ(decoded->key_masked, "k***");
        EXPECT_TRUE(decoded->created);
        EXPECT_FALSE(decoded->spend_limit.limit_usd.has_value());
        EXPECT_FALSE(decoded->spend_limit.reset_at.has_value());
        // Serializing writes an absent optional as null and writes the integer 3 back as 3.0. It
        // uses its own member order and drops the unknown member.
        EXPECT_EQ(serialize_spend_limit(decoded->spend_limit),
                  R"({"enabled":false,"limitUsd":null,"spentUsd":3.0,"reached":false,)"
                  R"("resetAt":null})");
    }
    // The members come in reverse order, so decoding goes by name and not by position. The integer
    // 10 is read as the f64 10.0.
    auto full = decode_ensure_response(
        ensure_with(R"("spendLimit":{"resetAt":"2026-01-01","reached":true,"spentUsd":1.5,)"
                    R"("limitUsd":10,"enabled":true})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->spend_limit.limit_usd, 10.0);
    EXPECT_EQ(full->spend_limit.reset_at, "2026-01-01");
}

// The name only labels a failing assertion; error must match the decoder's text exactly.
struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

TEST(WireDecode, EnsureResponseErrorsNameTheFieldAndPosition) {
    // Positions: a syntax error names the character it met (the end of the text for EOF); a
    // missing, repeated or mistyped member names the last character read, or the opening bracket
    // of a container that was not read.
    const std::string prefix =
        R"({"key":"k","keyMasked":"k***","keyType":"standard","created":true,)";
    // Worked column for the first case: the text up to "spendLimit": is 53 characters, SPEND_LIMIT
    // adds 46, and the closing brace is character 100. That brace is the last one read when
    // keyMasked is found missing.
    const std::vector<ErrorCase> cases = {
        {"missing keyMasked",
         R"({"key":"k","keyType":"t","created":true,"spendLimit":)" + SPEND_LIMIT + "}",
         "missing field `keyMasked` at line 1 column 100"},
        {"member differing in case is unknown",
         R"({"key":"k","KeyMasked":"x","keyType":"t","created":true,"spendLimit":)" + SPEND_LIMIT +
             "}",
         "missing field `keyMasked` at line 1 column 116"},
        {"duplicate keyMasked", R"({"key":"k","keyMasked":"a","keyMasked":"b"})",
         "duplicate field `keyMasked` at line 1 column 38"},
        {"spendLimit null", prefix + R"("spendLimit":null})",
         "invalid type: null, expected struct SpendLimit at line 1 column 83"},
        {"limitUsd as text", prefix + R"("spendLimit":{"enabled":true,"limitUsd":"5"})",
         "invalid type: string \"5\", expected f64 at line 1 column 109"},
        {"resetAt as number", prefix + R"("spendLimit":{"resetAt":5})",
         "invalid type: integer `5`, expected a string at line 1 column 91"},
        {"created as text", R"({"created":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
        {"spentUsd as array", prefix + R"("spendLimit":{"spentUsd":[1]})",
         "invalid type: sequence, expected f64 at line 1 column 92"},
        {"top-level null", "null",
         "invalid type: null, expected struct EnsureResponse at line 1 "
         "column 4"},
        {"top-level array", "[]",
         "invalid type: sequence, expected struct EnsureResponse at line "
         "1 column 1"},
        {"empty text", "", "EOF while parsing a value at line 1 column 1"},
        {"html", "<html>", "expected value at line 1 column 1"},
        {"two objects", ensure_with(R"("spendLimit":)" + SPEND_LIMIT) + " {}",
         "trailing characters at line 1 column 128"},
        {"unterminated", R"({"key":"k)", "EOF while parsing a string at line 1 column 10"},
        {"missing on a later line", "{\n  \"key\": \"k\"\n}",
         "missing field `keyMasked` at line 3 "
         "column 1"},
    };
    // Each case has to fail, and with exactly the stated text, not merely some error.
    for (const auto& c : cases) {
        auto decoded = decode_ensure_response(c.text);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
}

TEST(WireDecode, CatalogModelsAndTheirErrors) {
    // "tier" is unknown to the model and is skipped; it does not appear in the serialized output
    // below.
    const std::string model =
        R"({"id":"m","name":"M","billing":"token","protocols":["anthropic","gemini"],)"
        R"("recommended":true,"inputPricePerMillion":3,"outputPricePerMillion":15.5,)"
        R"("cachedInputPricePerMillion":0.3,"cacheWriteInputPricePerMillion":0,"tier":"x"})";
    // Two identical models must give two entries; repeats in an array are not merged.
    auto decoded = decode_catalog_response(R"({"models":[)" + model + "," + model + "]}");
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->models.size(), 2u);
    // The integer prices 3 and 0 come back as 3.0 and 0.0, while 15.5 and 0.3 keep their form.
    EXPECT_EQ(serialize_catalog_model(decoded->models[0]),
              R"({"id":"m","name":"M","billing":"token","protocols":["anthropic","gemini"],)"
              R"("recommended":true,"inputPricePerMillion":3.0,"outputPricePerMillion":15.5,)"
              R"("cachedInputPricePerMillion":0.3,"cacheWriteInputPricePerMillion":0.0})");

    // An empty models array is valid; only a missing "models" member is an error.
    auto empty = decode_catalog_response(R"({"models":[]})");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->models.empty());

    const std::vector<ErrorCase> cases = {
        {"no models", "{}", "missing field `models` at line 1 column 2"},
        {"protocols null", R"({"models":[{"id":"m","protocols":null}]})",
         "invalid type: null, expected a sequence at line 1 column 37"},
        {"protocol number", R"({"models":[{"protocols":["a",1]}]})",
         "invalid type: integer `1`, expected a string at line 1 column 30"},
        {"model missing price",
         R"({"models":[{"id":"m","name":"M","billing":"b","protocols":[],)"
         R"("recommended":false,"inputPricePerMillion":1,)"
         R"("outputPricePerMillion":1,"cachedInputPricePerMillion":1}]})",
         "missing field `cacheWriteInputPricePerMillion` at line 1 column 163"},
        {"model as text", R"({"models":["m"]})",
         "invalid type: string \"m\", expected struct CatalogModel at line 1 column 14"},
        {"trailing comma", R"({"models":[],})", "trailing comma at line 1 column 14"},
        {"missing comma", R"({"models":[] "x":1})", "expected `,` or `}` at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto result = decode_catalog_response(c.text);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }

    // An unknown member nested beyond the depth limit is still an error.
    std::string deep = R"({"models":[],"x":)" + std::string(130, '[') + std::string(130, ']') + "}";
    // The unknown member x holds 130 nested arrays. Skipping it still counts its depth, so the
    // decoder fails instead of accepting the object.
    auto too_deep = decode_catalog_response(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_TRUE(too_deep.error().starts_with("recursion limit exceeded at line 1"))
        << too_deep.error();
}

TEST(WireDecode, AccountAndExchangeResponses) {
    // The integer balance 12 is serialized back as 12.0.
    auto account = decode_account_response(R"({"email":"a@b.c","balanceUsd":12,"currency":"USD"})");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(serialize_account(*account),
              R"({"email":"a@b.c","balanceUsd":12.0,"currency":"USD"})");

    // In {"email":"a","balanceUsd":1} the closing brace is character 28, where the missing
    // currency is noticed.
    auto no_currency = decode_account_response(R"({"email":"a","balanceUsd":1})");
    ASSERT_FALSE(no_currency);
    EXPECT_EQ(no_currency.error(), "missing field `currency` at line 1 column 28");

    // The user object carries an extra "id" next to email, and the decode still succeeds.
    auto exchange = decode_exchange_response(R"({"user":{"email":"e","id":1},"token":"t"})");
    ASSERT_TRUE(exchange) << exchange.error();
    EXPECT_EQ(exchange->token, "t");
    EXPECT_EQ(exchange->user.email, "e");

    // The error comes from the nested object: its closing brace is character 22 of
    // {"token":"t","user":{}}, not the outer one at 23.
    auto no_email = decode_exchange_response(R"({"token":"t","user":{}})");
    ASSERT_FALSE(no_email);
    EXPECT_EQ(no_email.error(), "missing field `email` at line 1 column 22");
    // Column 23 is the closing quote of "e", the last character read before the type is refused.
    auto user_text = decode_exchange_response(R"({"token":"t","user":"e"})");
    ASSERT_FALSE(user_text);
    EXPECT_EQ(user_text.error(),
              "invalid type: string \"e\", expected struct ExchangeUser at line 1 column 23");
}

} // namespace
} // namespace kavrel
