// Decoders of the desktop API records, walking the answer with the strict JsonReader so that
// repeated members, missing members and wrong types are reported with the position where
// decoding stopped.
#include "auth/wire_decode.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace kavrel {
namespace {

class Decoder {
public:
    explicit Decoder(std::string_view text) : m_reader(text) {}

    JsonReader& reader() { return m_reader; }

    // A semantic error (type, missing or duplicate member) names the last character decoding
    // read: the end of the value or name in question, or the closing brace of the object.
    std::string error_after_read(std::string_view message) const {
        // The offset counts characters already consumed, so one less names the last character
        // read; at offset 0 the position is clamped to 0. For example, after reading `"abc"` from
        // offset 10 the offset is 15 and the error names 14, the closing quote.
        std::size_t consumed = m_reader.offset();
        return m_reader.error_at(message, consumed > 0 ? consumed - 1 : 0);
    }

    // The value at the current position does not have the expected type. Containers are not
    // read (the error names their opening bracket); any other value is read to describe it.
    std::string invalid_type(std::string_view expected) {
        // Leading whitespace is skipped first so the error position and the peeked character both
        // belong to the value itself, not to the spaces before it.
        m_reader.skip_whitespace();
        int c = m_reader.peek();
        if (c == -1) {
            return m_reader.error_here("EOF while parsing a value");
        }
        if (c == '[' || c == '{') {
            return m_reader.error_here(std::string("invalid type: ") +
                                       (c == '[' ? "sequence" : "map") + ", expected " +
                                       std::string(expected));
        }
        // The whole scalar is parsed only to describe it in the message. If it is not valid JSON,
        // the syntax error is returned in place of the type error.
        auto value = m_reader.parse_value();
        if (!value) {
            return value.error();
        }
        return error_after_read("invalid type: " + describe_json_value(*value) + ", expected " +
                                std::string(expected));
    }

    Result<std::string> text() {
        m_reader.skip_whitespace();
        // Only an opening quote goes on to parse_string. A value such as 42 or null gets the
        // "invalid type: ..., expected a string" error, positioned after the value has been read.
        if (m_reader.peek() != '"') {
            return fail(invalid_type("a string"));
        }
        return m_reader.parse_string();
    }

    Result<bool> boolean() {
        m_reader.skip_whitespace();
        int c = m_reader.peek();
        // Only a value starting with t or f is parsed here. A malformed literal such as `tru` then
        // fails inside parse_value with a syntax error rather than a type error.
        if (c != 't' && c != 'f') {
            return fail(invalid_type("a boolean"));
        }
        auto value = m_reader.parse_value();
        if (!value) {
            return fail(value.error());
        }
        return value->get<bool>();
    }

    Result<double> number() {
        m_reader.skip_whitespace();
        int c = m_reader.peek();
        // A JSON number can only start with a minus sign or a digit, so any other first character
        // is sent to invalid_type with "f64" as the expected type.
        if (c != '-' && !(c >= '0' && c <= '9')) {
            return fail(invalid_type("f64"));
        }
        auto value = m_reader.parse_value();
        if (!value) {
            return fail(value.error());
        }
        return value->get<double>();
    }

    // null is none; anything else must fit the inner type.
    template <typename T, typename F> Result<std::optional<T>> optional(F&& inner) {
        m_reader.skip_whitespace();
        // In JSON only the null literal starts with `n`, so this value is parsed and discarded. A
        // misspelling such as `nul` fails as a syntax error from parse_value.
        if (m_reader.peek() == 'n') {
            auto value = m_reader.parse_value();
            if (!value) {
                return fail(value.error());
            }
            return std::optional<T>();
        }
        // Any non-null value is handed to `inner`, so a wrong type is reported with the inner
        // reader's expected type. For example, `"x"` where a number is wanted gives "expected
        // f64".
        auto value = inner();
        if (!value) {
            return fail(value.error());
        }
        return std::optional<T>(std::move(*value));
    }

    // An array whose elements are read by `element`.
    Status sequence(const std::function<Status()>& element) {
        m_reader.skip_whitespace();
        if (m_reader.peek() != '[') {
            return fail(invalid_type("a sequence"));
        }
        if (auto entered = m_reader.enter_container(); !entered) {
            return entered;
        }
        m_reader.advance();
        m_reader.skip_whitespace();
        // An empty array is closed before the loop, so `element` is never called for `[]`.
        if (m_reader.peek() == ']') {
            m_reader.advance();
            m_reader.leave_container();
            return {};
        }
        while (true) {
            // `element` reads exactly one element at the current position, and its failure is
            // returned as is.
            if (auto s = element(); !s) {
                return s;
            }
            m_reader.skip_whitespace();
            int c = m_reader.peek();
            if (c == ',') {
                m_reader.advance();
                m_reader.skip_whitespace();
                // A `]` directly after a comma is rejected, so `[1,]` fails at the bracket.
                if (m_reader.peek() == ']') {
                    return fail(m_reader.error_here("trailing comma"));
                }
                continue;
            }
            if (c == ']') {
                m_reader.advance();
                m_reader.leave_container();
                return {};
            }
            return fail(
                m_reader.error_here(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`"));
        }
    }

    // `name` is compared exactly with each decoded key. `optional` only means the member may be
    // absent; a present member is always run through `decode`, which reads the value at the
    // current position.
    struct Field {
        const char* name;
        bool optional;
        std::function<Status()> decode;
    };

    // An object holding the record `record`: each known member decoded once by its field,
    // unknown members skipped, required members checked after the closing brace.
    Status record(std::string_view record, const std::vector<Field>& fields) {
        m_reader.skip_whitespace();
        if (m_reader.peek() != '{') {
            return fail(invalid_type("struct " + std::string(record)));
        }
        if (auto entered = m_reader.enter_container(); !entered) {
            return entered;
        }
        m_reader.advance();
        std::vector<bool> seen(fields.size(), false);
        m_reader.skip_whitespace();
        // `first` lets `}` close the object only right after `{`. After a comma, a `}` is caught
        // as a trailing comma instead.
        bool first = true;
        while (true) {
            m_reader.skip_whitespace();
            int c = m_reader.peek();
            if (c == '}' && first) {
                m_reader.advance();
                break;
            }
            first = false;
            if (c == -1) {
                return fail(m_reader.error_here("EOF while parsing an object"));
            }
            if (c != '"') {
                return fail(m_reader.error_here("key must be a string"));
            }
            auto key = m_reader.parse_string();
            if (!key) {
                return fail(key.error());
            }
            std::size_t index = fields.size();
            // The lookup is linear and takes the first field with a matching name. Keys with no
            // field keep `index` equal to fields.size(), which marks them as unknown.
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (*key == fields[i].name) {
                    index = i;
                    break;
                }
            }
            // Duplicates are checked before the colon is read, so the error names the key's
            // closing quote. Unknown keys are never marked, so they may repeat freely.
            if (index < fields.size() && seen[index]) {
                return fail(error_after_read("duplicate field `" + *key + "`"));
            }
            m_reader.skip_whitespace();
            if (m_reader.peek() != ':') {
                return fail(m_reader.error_here(
                    m_reader.peek() == -1 ? "EOF while parsing an object" : "expected `:`"));
            }
            m_reader.advance();
            if (index < fields.size()) {
                // The member is marked as seen before it is decoded. If decoding fails, the error
                // is returned at once, so the mark is never used.
                seen[index] = true;
                if (auto s = fields[index].decode(); !s) {
                    return s;
                }
            } else if (auto s = m_reader.skip_value(); !s) {
                return s;
            }
            m_reader.skip_whitespace();
            c = m_reader.peek();
            if (c == ',') {
                m_reader.advance();
                m_reader.skip_whitespace();
                if (m_reader.peek() == '}') {
                    return fail(m_reader.error_here("trailing comma"));
                }
                continue;
            }
            if (c == '}') {
                m_reader.advance();
                break;
            }
            return fail(m_reader.error_here(c == -1 ? "EOF while parsing an object"
                                                    : "expected `,` or `}`"));
        }
        m_reader.leave_container();
        // Required members are checked only after the closing brace, in the order of `fields`, so
        // the first absent one in that order is reported, at the brace. For example,
        // `{"enabled":true}` as a SpendLimit yields "missing field `spentUsd`", because limitUsd
        // is optional.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && !fields[i].optional) {
                return fail(
                    error_after_read("missing field `" + std::string(fields[i].name) + "`"));
            }
        }
        return {};
    }

    // Helpers that store a decoded value into a record member.
    std::function<Status()> into_text(std::string& target) {
        // The returned function keeps references to this decoder and to `target`. Both must
        // outlive every call to it, which holds while it is only used inside the record() call
        // that receives it.
        return [this, &target]() -> Status {
            auto v = text();
            if (!v) {
                return fail(v.error());
            }
            target = std::move(*v);
            return {};
        };
    }
    std::function<Status()> into_bool(bool& target) {
        return [this, &target]() -> Status {
            auto v = boolean();
            if (!v) {
                return fail(v.error());
            }
            target = *v;
            return {};
        };
    }
    std::function<Status()> into_number(double& target) {
        return [this, &target]() -> Status {
            auto v = number();
            if (!v) {
                return fail(v.error());
            }
            target = *v;
            return {};
        };
    }

    Status spend_limit(SpendLimit& out) {
        // For an absent optional member, limit_usd and reset_at keep whatever `out` already held;
        // in document() that is the empty default. An explicit null sets them to empty as well.
        return record("SpendLimit", {
                                        {"enabled", false, into_bool(out.enabled)},
                                        {"limitUsd", true,
                                         [&]() -> Status {
                                             // The lambda's result type is Result<double>, which
                                             // `optional` forwards to std::optional<double>.
                                             auto v = optional<double>([&] { return number(); });
                                             if (!v) {
                                                 return fail(v.error());
                                             }
                                             out.limit_usd = *v;
                                             return {};
                                         }},
                                        {"spentUsd", false, into_number(out.spent_usd)},
                                        {"reached", false, into_bool(out.reached)},
                                        {"resetAt", true,
                                         [&]() -> Status {
                                             auto v = optional<std::string>([&] { return text(); });
                                             if (!v) {
                                                 return fail(v.error());
                                             }
                                             out.reset_at = std::move(*v);
                                             return {};
                                         }},
                                    });
    }

    Status catalog_model(CatalogModel& out) {
        return record(
            "CatalogModel",
            {
                {"id", false, into_text(out.id)},
                {"name", false, into_text(out.name)},
                {"billing", false, into_text(out.billing)},
                {"protocols", false,
                 [&]() -> Status {
                     // The list is cleared before the array is read, so it holds only the elements
                     // of this member.
                     out.protocols.clear();
                     return sequence([&]() -> Status {
                         auto v = text();
                         if (!v) {
                             return fail(v.error());
                         }
                         out.protocols.push_back(std::move(*v));
                         return {};
                     });
                 }},
                {"recommended", false, into_bool(out.recommended)},
                {"inputPricePerMillion", false, into_number(out.input_price_per_million)},
                {"outputPricePerMillion", false, into_number(out.output_price_per_million)},
                {"cachedInputPricePerMillion", false,
                 into_number(out.cached_input_price_per_million)},
                {"cacheWriteInputPricePerMillion", false,
                 into_number(out.cache_write_input_price_per_million)},
            });
    }

    // One whole answer: the record, then nothing but whitespace.
    template <typename T> Result<T> document(const std::function<Status(T&)>& decode) {
        // `out` is default-constructed and filled in place by `decode`. Only after the record has
        // been read is expect_end checked, which rejects anything but whitespace after it.
        T out;
        KAVREL_TRY(decode(out));
        KAVREL_TRY(m_reader.expect_end());
        return out;
    }

private:
    JsonReader m_reader;
};

} // namespace

Result<ExchangeResponse> decode_exchange_response(std::string_view text) {
    Decoder d(text);
    return d.document<ExchangeResponse>([&](ExchangeResponse& out) {
        // The nested user object is decoded by its own record() call, so its errors name the
        // record "ExchangeUser".
        return d.record("ExchangeResponse",
                        {
                            {"token", false, d.into_text(out.token)},
                            {"user", false,
                             [&] {
                                 return d.record("ExchangeUser",
                                                 {{"email", false, d.into_text(out.user.email)}});
                             }},
                        });
    });
}

Result<EnsureResponse> decode_ensure_response(std::string_view text) {
    Decoder d(text);
    return d.document<EnsureResponse>([&](EnsureResponse& out) {
        return d.record("EnsureResponse",
                        {
                            {"key", false, d.into_text(out.key)},
                            {"keyMasked", false, d.into_text(out.key_masked)},
                            {"keyType", false, d.into_text(out.key_type)},
                            {"created", false, d.into_bool(out.created)},
                            {"spendLimit", false, [&] { return d.spend_limit(out.spend_limit); }},
                        });
    });
}

Result<CatalogResponse> decode_catalog_response(std::string_view text) {
    Decoder d(text);
    return d.document<CatalogResponse>([&](CatalogResponse& out) {
        return d.record("CatalogResponse", {
                                               {"models", false,
                                                [&]() -> Status {
                                                    out.models.clear();
                                                    return d.sequence([&]() -> Status {
                                                        // Each element is decoded into a fresh CatalogModel
                                                        // and appended only when the whole element has
                                                        // decoded without error.
                                                        CatalogModel model;
                                                        if (auto s = d.catalog_model(model); !s) {
                                                            return s;
                                                        }
                                                        out.models.push_back(std::move(model));
                                                        return {};
                                                    });
                                                }},
                                           });
    });
}

Result<AccountResponse> decode_account_response(std::string_view text) {
    Decoder d(text);
    return d.document<AccountResponse>([&](AccountResponse& out) {
        // All three members are required; unknown members are skipped by record().
        return d.record("AccountResponse",
                        {
                            {"email", false, d.into_text(out.email)},
                            {"balanceUsd", false, d.into_number(out.balance_usd)},
                            {"currency", false, d.into_text(out.currency)},
                        });
    });
}

} // namespace kavrel
