// Gemini request → chat-completions request: the exact bodies the service receives.
#include "proxy/gemini_request.h"

#include <gtest/gtest.h>

namespace kavrel::proxy {
namespace {

std::string translate_request(std::string_view request_json, std::string_view model = "m") {
    auto request = parse_json(request_json);
    EXPECT_TRUE(request) << request.error();
    return dump_compact(gemini_to_chat_request(request.value_or(Json()), model));
}

TEST(GeminiRequest, ConversationTable) {
    struct Case {
        const char* name;
        std::string request;
        std::string chat;
    };
    const Case cases[] = {
        {"empty object", "{}", R"({"messages":[],"model":"m"})"},
        {"not an object", "[1,2]", R"({"messages":[],"model":"m"})"},
        {"text parts joined without separator",
         R"({"systemInstruction":{"parts":[{"text":"s1"},{"x":1},{"text":"s2"}]},
             "contents":[{"role":"user","parts":[{"text":"a"},{"text":"b"}]}]})",
         R"({"messages":[{"content":"s1s2","role":"system"},{"content":"ab","role":"user"}],"model":"m"})"},
        {"system instruction without text", R"({"systemInstruction":{"parts":[{"x":1}]}})",
         R"({"messages":[],"model":"m"})"},
        {"system instruction of another form",
         R"({"systemInstruction":"be brief","contents":[{"parts":[{"text":"q"}]}]})",
         R"({"messages":[{"content":"q","role":"user"}],"model":"m"})"},
        {"roles: only exactly model is the assistant",
         R"({"contents":[{"role":"model","parts":[{"text":"a"}]},{"role":"Model","parts":[{"text":"b"}]},
             {"role":5,"parts":[{"text":"c"}]},{"parts":[{"text":"d"}]},"not a turn",
             {"role":"model","parts":[]},{"role":"user","parts":"x"}]})",
         R"({"messages":[{"content":"a","role":"assistant"},{"content":"b","role":"user"},)"
         R"({"content":"c","role":"user"},{"content":"d","role":"user"}],"model":"m"})"},
        {"model turn with text and two calls of one name",
         R"({"contents":[{"role":"model","parts":[{"text":"let me look"},
             {"functionCall":{"name":"f","args":{"b":1,"a":[true,null]}}},{"functionCall":{"name":"f"}}]}]})",
         R"({"messages":[{"content":"let me look","role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":"{\"a\":[true,null],\"b\":1}","name":"f"},"id":"call_f_0","type":"function"},)"
         R"({"function":{"arguments":"{}","name":"f"},"id":"call_f_1","type":"function"}]}],"model":"m"})"},
        {"calls without text give null content; args null and string are written as they are",
         R"({"contents":[{"role":"model","parts":[{"functionCall":{"name":"g","args":null}},
             {"functionCall":{"name":"h","args":"x"}},{"functionCall":{"name":""}},{"functionCall":{"name":3}}]}]})",
         R"({"messages":[{"content":null,"role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":"null","name":"g"},"id":"call_g_0","type":"function"},)"
         R"({"function":{"arguments":"\"x\"","name":"h"},"id":"call_h_0","type":"function"}]}],"model":"m"})"},
        {"results paired first in first out, then the fallback id",
         R"({"contents":[
             {"role":"model","parts":[{"functionCall":{"name":"f"}},{"functionCall":{"name":"f"}}]},
             {"role":"user","parts":[{"functionResponse":{"name":"f","response":{"r":1}}},
                                     {"functionResponse":{"name":"f","id":"call_f_1"}}]},
             {"role":"user","parts":[{"functionResponse":{"name":"f","response":"late"}},
                                     {"functionResponse":{"name":"g","response":{"z":0,"a":1}}}]}]})",
         R"({"messages":[{"content":null,"role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":"{}","name":"f"},"id":"call_f_0","type":"function"},)"
         R"({"function":{"arguments":"{}","name":"f"},"id":"call_f_1","type":"function"}]},)"
         R"({"content":"{\"r\":1}","role":"tool","tool_call_id":"call_f_0"},)"
         R"({"content":"{}","role":"tool","tool_call_id":"call_f_1"},)"
         R"({"content":"\"late\"","role":"tool","tool_call_id":"call_f_0"},)"
         R"({"content":"{\"a\":1,\"z\":0}","role":"tool","tool_call_id":"call_g_0"}],"model":"m"})"},
        {"call numbers run per name across turns",
         R"({"contents":[{"role":"model","parts":[{"functionCall":{"name":"f"}}]},
                         {"role":"model","parts":[{"functionCall":{"name":"f"}},{"functionCall":{"name":"k"}}]}]})",
         R"({"messages":[{"content":null,"role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":"{}","name":"f"},"id":"call_f_0","type":"function"}]},)"
         R"({"content":null,"role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":"{}","name":"f"},"id":"call_f_1","type":"function"},)"
         R"({"function":{"arguments":"{}","name":"k"},"id":"call_k_0","type":"function"}]}],"model":"m"})"},
        {"a call in a user turn gives no message but takes a number and an open id",
         R"({"contents":[{"role":"user","parts":[{"text":"hi"},{"functionCall":{"name":"f"}}]},
                         {"role":"model","parts":[{"functionCall":{"name":"f"}}]},
                         {"role":"user","parts":[{"functionResponse":{"name":"f"}}]}]})",
         R"({"messages":[{"content":"hi","role":"user"},{"content":null,"role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":"{}","name":"f"},"id":"call_f_1","type":"function"}]},)"
         R"({"content":"{}","role":"tool","tool_call_id":"call_f_0"}],"model":"m"})"},
        {"results come before the turn's own text; one part may carry text and a result",
         R"({"contents":[{"role":"user","parts":[{"text":"see "},
             {"text":"this","functionResponse":{"name":"f","response":[1]}}]}]})",
         R"({"messages":[{"content":"[1]","role":"tool","tool_call_id":"call_f_0"},)"
         R"({"content":"see this","role":"user"}],"model":"m"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate_request(c.request), c.chat) << c.name;
    }
    EXPECT_EQ(translate_request("{}", ""), R"({"messages":[],"model":""})");
}

TEST(GeminiRequest, GenerationSettingsAreCopiedUnchanged) {
    EXPECT_EQ(
        translate_request(R"({"generationConfig":{"temperature":0,"maxOutputTokens":512,"topP":0.95,
        "stopSequences":["END"],"topK":40,"candidateCount":2}})"),
        R"({"max_tokens":512,"messages":[],"model":"m","stop":["END"],"temperature":0,"top_p":0.95})");
    EXPECT_EQ(
        translate_request(R"({"generationConfig":{"temperature":null,"maxOutputTokens":"many"}})"),
        R"({"max_tokens":"many","messages":[],"model":"m","temperature":null})");
    EXPECT_EQ(translate_request(R"({"generationConfig":[{"temperature":1}]})"),
              R"({"messages":[],"model":"m"})");
}

TEST(GeminiRequest, ToolDeclarations) {
    struct Case {
        const char* name;
        std::string request;
        std::string chat;
    };
    const Case cases[] = {
        {"other tool kinds give no tools member",
         R"({"tools":[{"googleSearch":{}},{"functionDeclarations":[]},{"functionDeclarations":{}}]})",
         R"({"messages":[],"model":"m"})"},
        {"declaration fields copied; missing ones null or empty; non-object declaration",
         R"({"tools":[{"functionDeclarations":[{"name":"read","description":"Read a file",
             "parameters":{"type":"OBJECT","properties":{"path":{"type":"STRING"}},"required":["path"]}},
             {"name":"now"},7]}]})",
         R"({"messages":[],"model":"m","tools":[)"
         R"({"function":{"description":"Read a file","name":"read","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"},)"
         R"({"function":{"description":null,"name":"now","parameters":{}},"type":"function"},)"
         R"({"function":{"description":null,"name":null,"parameters":{}},"type":"function"}]})"},
        {"parametersJsonSchema stands in for missing parameters",
         R"({"tools":[{"functionDeclarations":[{"name":"ls","parametersJsonSchema":{"type":"Object",
             "properties":{"dir":{"type":"STRING"}}}}]}]})",
         R"({"messages":[],"model":"m","tools":[{"function":{"description":null,"name":"ls",)"
         R"("parameters":{"properties":{"dir":{"type":"string"}},"type":"object"}},"type":"function"}]})"},
        {"parameters win over parametersJsonSchema, even when null",
         R"({"tools":[{"functionDeclarations":[{"name":"a","parameters":null,"parametersJsonSchema":{"type":"X"}}]}]})",
         R"({"messages":[],"model":"m","tools":[{"function":{"description":null,"name":"a","parameters":null},"type":"function"}]})"},
        {"declarations of several tools in order",
         R"({"tools":[{"functionDeclarations":[{"name":"a"}]},{"functionDeclarations":[{"name":"b"}]}]})",
         R"({"messages":[],"model":"m","tools":[{"function":{"description":null,"name":"a","parameters":{}},"type":"function"},)"
         R"({"function":{"description":null,"name":"b","parameters":{}},"type":"function"}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate_request(c.request), c.chat) << c.name;
    }
}

TEST(GeminiRequest, BodyTextReadsAsItsParsedValue) {
    // The body is translated from its text, member by member: blanks, the order of members and
    // repeated members (the last one counts) must make no difference to what parsing it gives.
    const char* bodies[] = {
        R"( { "generationConfig" : { "topP" : 0.5 , "maxOutputTokens" : 9 } ,
              "contents" : [ { "parts" : [ { "text" : "hi\n" } , { "functionCall" :
                  { "args" : { "b" : 1 , "a" : [ 2 ] } , "name" : "f" } } ] , "role" : "model" } ,
                7 , { "role" : "user" , "parts" : [ { "functionResponse" :
                  { "name" : "f" , "response" : { "ok" : true } } } ] } ] ,
              "systemInstruction" : { "parts" : [ { "text" : "be brief" } ] } } )",
        R"({"contents":[{"role":"user","parts":[{"text":"first"}]}],"contents":[{"parts":
            [{"text":"a"}],"role":"user","parts":[{"text":"b"}],"role":"model"}],
            "generationConfig":{"temperature":1},"generationConfig":{"stopSequences":["x"]}})",
        R"({"tools":[{"functionDeclarations":[{"name":"t","parameters":{"type":"OBJECT"}}]}],
            "x":{"contents":[{"parts":[{"text":"nested, not read"}]}]},"contents":{}})",
        R"([{"contents":[]}])",
        R"("text")",
    };
    for (const char* body : bodies) {
        auto parsed = parse_json(body);
        ASSERT_TRUE(parsed) << body;
        Json expected = gemini_to_chat_request(*parsed, "m");
        expected["stream"] = true;
        auto written = gemini_to_chat_body(body, "m", true);
        ASSERT_TRUE(written) << body;
        EXPECT_EQ(*written, dump_compact(expected)) << body;
    }
    // A body that is not JSON fails with the reader's own message.
    auto broken = gemini_to_chat_body(R"({"contents":[1,]})", "m", false);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), parse_json(R"({"contents":[1,]})").error());
}

TEST(GeminiRequest, SchemaTypesLowerCasedAtAnyDepth) {
    auto schema = parse_json(R"({"type":"OBJECT","properties":{
        "type":{"type":"STRING","enum":["KEEP"]},
        "list":{"type":"ARRAY","items":{"type":"Object","properties":{"deep":{"anyOf":[{"type":"INTEGER"},{"type":"NULL"}]}}}},
        "odd":{"type":7},
        "greek":{"type":"ΣΑ"},
        "dotted":{"type":"İ"}}})");
    ASSERT_TRUE(schema);
    lowercase_schema_types(*schema);
    EXPECT_EQ(
        dump_compact(*schema),
        R"({"properties":{"dotted":{"type":"i̇"},"greek":{"type":"σα"},)"
        R"("list":{"items":{"properties":{"deep":{"anyOf":[{"type":"integer"},{"type":"null"}]}},"type":"object"},"type":"array"},)"
        R"("odd":{"type":7},"type":{"enum":["KEEP"],"type":"string"}},"type":"object"})");
}

} // namespace
} // namespace kavrel::proxy
