// A frame read by the bounded reader against the same frame parsed whole: every member the client
// reads must read the same, whatever else the frame holds and in whatever order.

#include "codex/frame_reader.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "codex/conversation_state.hpp"
#include "codex/json_scanner.hpp"

namespace perivane::codex {
namespace {

// Texts joined end to end.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

// Serializes whatever type of value the member holds, so a number, an object or a list can be
// compared as text. A string keeps its quotes and escapes here, unlike in text() below.
std::string raw(const Message& message, std::string_view key) {
  const auto value = message.value(key);
  return value ? simdjson::to_string(*value) : "(absent)";
}

// Returns an owned string, so the reading does not depend on the message living on.
std::string text(const Message& message, std::string_view key) {
  return std::string(message.text(key).value_or("(absent)"));
}

// Everything the message handling, the handshake and the task operations read of a frame.
std::string readings(const Message& frame) {
  // Nested objects are taken without a check that they are there: a frame without "params" or
  // "change" still has to give something whose members read as "(absent)".
  const Message params = frame.object("params");
  const Message change = params.object("change");
  std::string out =
      text(frame, "type") + "|" + raw(frame, "requestId") + "|" + text(frame, "resultType") + "|" +
      text(frame, "error") + "|" + text(frame, "method") + "|" + raw(frame, "result") + "|" +
      text(params, "conversationId") + "|" + text(params, "hostId") + "|" +
      (params.boolean("following") ? (*params.boolean("following") ? "t" : "f") : "(absent)") +
      "|" + text(change, "type") + "|";
  // Both readers' states go through the same parseJob with the same fixed id, so a difference in
  // these fields can come only from how the frame was read.
  if (const auto state = change.objectValue("conversationState")) {
    const Job job = parseJob("c", *state);
    out += job.title + "|" + job.turnID.value_or("(none)") + "|" + job.status + "|" +
           (job.active ? "active" : "idle") + "|" + job.model.value_or("(none)") + "|" +
           job.effort.value_or("(none)");
  } else {
    out += "(no state)";
  }
  return out;
}

// A refusal is turned into its message, so EXPECT_EQ can compare refusals as it does readings, and
// both readers must agree on the wording too.
std::string wholeReading(const std::string& body) {
  try {
    return readings(Message::parse(body));
  } catch (const JsonError& error) {
    return error.what();
  }
}

// The try covers the readings as well as the reading of the body, so an error that is raised only
// when a member is looked at counts the same as one raised at once.
std::string boundedReading(const std::string& body) {
  try {
    return readings(readFrameBody(body));
  } catch (const JsonError& error) {
    return error.what();
  }
}

// The state is pasted in as text instead of going through a JSON library, so repeated keys, odd
// escapes and malformed parts reach the readers exactly as written. The three closing braces end
// the change, the params and the frame.
std::string snapshot(const std::string& state) {
  return join({R"({"type":"broadcast","method":"thread-stream-state-changed","params":{)"
               R"("conversationId":"c1","hostId":"local","change":{"type":"snapshot",)"
               R"("conversationState":)",
               state, "}}}"});
}

// A turn history whose current key is `key` (as written), the entities before the islands or
// after them.
std::string history(const std::string& key, const std::string& entities, bool entitiesFirst) {
  // The key stands in the last entry of the last island. "old" and "x" come before it, so a reader
  // that stops at the first island or the first entry picks another key and its reading differs.
  const std::string islands =
      join({R"("islands":[{"entries":[{"value":"old"}]},{"entries":[{"value":"x"},{"value":")", key,
            R"("}]}])"});
  // With the entities first, a reader going through the text once meets them before it knows which
  // one is wanted; with the islands first, it knows the key already.
  const std::string members = entitiesFirst ? join({R"("entitiesByKey":)", entities, ",", islands})
                                            : join({islands, R"(,"entitiesByKey":)", entities});
  return join({R"("turnHistory":{"history":{)", members, "}}"});
}

TEST(FrameReaderTest, ReadsWhatTheWholeFrameReads) {
  const std::string entities =
      R"({"k1":{"turnId":"t1","status":"completed","items":[1,2,3]},)"
      R"("k2":{"id":"i2","status":"inProgress","items":[{"text":"긴 글 \"인용\" \ud83d"}]},)"
      R"("k\u0032":{"turnId":"duplicate"},"k\ud83d":{"turnId":"surrogate"}})";
  // The "turns" here carry a turn id found nowhere in the entities, so falling back to them shows
  // up in the reading. The "since" number is just above the largest 64-bit integer,
  // 18446744073709551615.
  const std::string rest =
      R"(,"title":"작업 \u0041","latestModel":"gpt-6.1-sol","latestReasoningEffort":"high",)"
      R"("threadRuntimeStatus":{"type":"idle","since":18446744073709552000},)"
      R"("turns":[{"turnId":"from-turns","status":"completed"}],"pad":[0,[[]],{"a":null}])";
  std::vector<std::string> states;
  for (const bool first : {true, false}) {
    // The key is spelled plainly, with an escape that decodes to the same k2, with a lone
    // surrogate, with the replacement character U+FFFD that such a surrogate is read as, and as
    // one that no entity has.
    for (const std::string key : {"k2", R"(k\u0032)", R"(k\ud83d)", R"(k\uFFFD)", "missing"}) {
      states.push_back(join({"{", history(key, entities, first), rest, "}"}));
    }
    // Here the key finds an entity that is no object, entities that are a list, or no entity at
    // all.
    for (const char* other : {R"({"k":"not an object"})", R"(["not","an","object"])", "{}"}) {
      states.push_back(join({"{", history("k", other, first), rest, "}"}));
    }
  }
  const std::vector<std::string> more = {
      // Histories that name no current key, each in its own way, and "turns" in their place.
      R"({"turnHistory":{"history":{"islands":[]}},"turns":[{"turnId":"a"},{"id":"b"}]})",
      R"({"turnHistory":{"history":{"islands":[{"entries":[{"value":7}]}]}},"turns":[{"id":"b"}]})",
      R"({"turnHistory":{"history":{"islands":[{"entries":[1]}]}},"turns":[{"id":"b"}]})",
      R"({"turnHistory":{"history":{"islands":[{"entries":[{"value":"k"}]},5]}},"turns":[{"id":"b"}]})",
      R"({"turnHistory":{"history":{"islands":"k"}},"turns":[{"id":"b","status":"inProgress"}]})",
      R"({"turnHistory":[],"turns":[{"id":"b"},3]})",
      R"({"turns":[]})",
      R"({"turns":{"id":"b"}})",
      // Mistyped and repeated members: the first of equal keys is the one read.
      R"({"title":3,"latestModel":{"m":1},"latestReasoningEffort":null,"threadRuntimeStatus":"active"})",
      R"({"title":"first","title":"second","t\u0069tle":"third"})",
      R"({"threadRuntimeStatus":{"type":["active"]},"turns":[{"turnId":1,"id":"fallback","status":false}]})",
      R"({"turnHistory":{"history":{"entitiesByKey":{"k":{"turnId":"one"}},"entitiesByKey":{"k":{"turnId":"two"}},)"
      R"("islands":[{"entries":[{"value":"k"}]}]}}})",
      R"({"turnHistory":{"history":{"islands":[{"entries":[{"value":"k","value":"j"}]}],)"
      R"("entitiesByKey":{"j":{"turnId":"j"},"k":{"turnId":"k"},"k":{"turnId":"again"}}}}})",
      "{}",
  };
  states.insert(states.end(), more.begin(), more.end());
  // The expected value is computed from the whole parse, not written down, so the rule for each
  // odd state is stated in one place and the bounded reader has to follow it.
  for (const std::string& state : states) {
    const std::string body = snapshot(state);
    EXPECT_EQ(boundedReading(body), wholeReading(body)) << state;
  }
}

TEST(FrameReaderTest, ReadsEveryOtherFrameAsTheWholeFrameReads) {
  // The members come in different orders, with "result" ahead of "type" in one, so what is kept
  // cannot depend on having seen the type first. Others have mistyped members, a list at the top,
  // or white space around every token.
  const std::vector<std::string> bodies = {
      R"({"type":"response","requestId":"r1","resultType":"success","result":{"clientId":"x","ok":true,"n":[1,2]}})",
      R"({"result":{"interruptedTurnId":"t"},"resultType":"success","requestId":"r1","type":"response"})",
      R"({"type":"response","requestId":"r1","resultType":"error","error":"거절됨 \ud83d"})",
      R"({"type":"response","requestId":"r1","resultType":"error","error":{"message":"x"}})",
      R"({"type":"client-discovery-request","requestId":{"n":18446744073709552000},"request":{}})",
      R"({"type":"client-discovery-request","requestId":42})",
      R"({"type":"broadcast","method":"thread-stream-following-changed",)"
      R"("params":{"conversationId":"c2","hostId":"local","following":true,"extra":[[[]]]}})",
      R"({"type":"broadcast","params":{"conversationId":"c2","hostId":"remote","following":"yes"}})",
      R"({"type":"broadcast","method":"thread-stream-state-changed","params":{"conversationId":"c3",)"
      R"("hostId":"local","change":{"type":"patches","conversationState":"not an object"}}})",
      R"({"kind":"no type","type":null,"method":5})",
      "[]",
      R"([{"type":"response"}])",
      " \n {\n  \"type\" : \"response\" ,\n  \"requestId\" : \"r\" \n } \n",
  };
  for (const std::string& body : bodies) {
    EXPECT_EQ(boundedReading(body), wholeReading(body)) << body;
  }
  EXPECT_TRUE(readFrameBody("[1, {\"a\": 2}]").empty());
  // The one difference: a number beyond the range of a double is checked for its form alone
  // where nothing reads it, as no JavaScript peer writes one.
  EXPECT_EQ(readFrameBody(R"({"type":"response","pad":1e400})").text("type"), "response");
  // The largest double is about 1.8e308, so 1e400 does not fit, and the whole parse refuses it
  // even in a member that nobody reads.
  EXPECT_THROW(Message::parse(R"({"type":"response","pad":1e400})"), JsonError);
}

TEST(FrameReaderTest, RefusesWhatTheWholeFrameRefuses) {
  // The run of brackets is kMaxJsonDepth deep by itself; the object around it makes the nesting
  // one level deeper than that.
  const std::vector<std::string> bodies = {
      "",
      "42",
      R"("text")",
      "null",
      "{",
      R"({"type":"response",})",
      R"({"type":"response"} {})",
      R"({"pad":"\x"})",
      R"({"pad":[01]})",
      "{\"pad\":\"\xff\"}",
      "{\"pad\":\"tab\there\"}",
      R"({"params":{"change":{"conversationState":{"title":"\uZZZZ"}}}})",
      join({R"({"pad":)", std::string(kMaxJsonDepth, '['), std::string(kMaxJsonDepth, ']'), "}"}),
      // Beyond the range of a double, in members that are read.
      R"({"type":"response","error":1e400})",
      R"({"type":"client-discovery-request","requestId":[1e400]})",
  };
  for (const std::string& body : bodies) {
    EXPECT_EQ(boundedReading(body), wholeReading(body)) << body;
    // Equality alone would also hold if both readers accepted the body. Finding "JSON" in the
    // result shows that it is an error message and not a reading.
    EXPECT_NE(wholeReading(body).find("JSON"), std::string::npos) << body;
  }
}

// Past the entities that are listed while the first pass goes over them, the current one is
// found by a second pass; it reads the same either way.
TEST(FrameReaderTest, FindsTheCurrentEntityAmongMoreThanCanBeListed) {
  std::string entities = "{";
  // Entry i gets the key k<i> and the turn id t<i>, so a wrong pick is visible in the turn id: k3
  // must give t3.
  for (int i = 0; i < 70'000; ++i) {
    const std::string number = std::to_string(i);
    entities += join({i == 0 ? "" : ",", R"("k)", number, R"(":{"turnId":"t)", number, R"("})"});
  }
  entities += "}";
  // The keys cover the start, the very end, the two neighbours around 65,536 entries (k65535 is
  // entry number 65,536) and a key that no pass can find.
  for (const std::string key : {"k3", "k69999", "k65536", "k65535", "absent"}) {
    const std::string body = snapshot(join({"{", history(key, entities, true), "}"}));
    EXPECT_EQ(boundedReading(body), wholeReading(body)) << key;
  }
}

}  // namespace
}  // namespace perivane::codex
