// The host's message builder and reader as the module sees them through the ABI.
#include "host/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ifhost {
namespace {

// Releases the one reference a test holds.
template <typename T>
struct Ref {
  // Takes over the reference that Create() or GetReader() hands out, without an AddRef. A Ref must
  // not be copied, or both copies would release that one reference.
  T* p;
  ~Ref() {
    // Lets a test wrap a result first and assert that it is not null afterwards.
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
};

// Declares the field as text whatever kind of value it gets, so the conversion test passes only if
// the getters go by the stored value and not by the declared type.
Message OneRecord(Value value) {
  RecordSet set;
  set.fields.push_back({"v", kTextField, 10, 0});
  set.records.push_back({std::move(value)});
  Message message;
  message.sets.push_back(std::move(set));
  return message;
}

// Values carry no field name; their position decides. With three fields, the first three values
// fill record 0 and the fourth opens record 1. Each call answers 0 when accepted and -1 when
// refused.
TEST(MessageBuilder, FillsRecordsInDeclaredFieldOrder) {
  Ref<MessageBuilder> b{MessageBuilder::Create()};
  EXPECT_EQ(b->BeginNamedSet("quotes"), 0);
  EXPECT_EQ(b->AddField("code", 'S', 8, 0), 0);
  EXPECT_EQ(b->AddField("volume", 'S', 4, 0), 0);
  EXPECT_EQ(b->AddField("price", 'S', 8, 4), 0);
  EXPECT_EQ(b->AddString("IF1806"), 0);
  // An int goes into a field declared 'S': the builder does not match the kind of value against
  // the field type.
  EXPECT_EQ(b->AddInt(12), 0);
  EXPECT_EQ(b->AddDouble(3.5), 0);
  EXPECT_EQ(b->AddString("IF1809"), 0);
  EXPECT_EQ(b->AddInt(-3), 0);
  // Starting a new set is allowed while the last record is incomplete; that record stays short.
  EXPECT_EQ(b->BeginSet(), 0);
  EXPECT_EQ(b->AddField("out_param", 'S', 3, 4), 0);
  EXPECT_EQ(b->AddString("ok"), 0);

  const Message& m = b->message();
  ASSERT_EQ(m.sets.size(), 2u);
  EXPECT_EQ(m.sets[0].name, "quotes");
  ASSERT_EQ(m.sets[0].fields.size(), 3u);
  EXPECT_EQ(m.sets[0].fields[2].name, "price");
  EXPECT_EQ(m.sets[0].fields[2].type, 'S');
  EXPECT_EQ(m.sets[0].fields[2].width, 8);
  EXPECT_EQ(m.sets[0].fields[2].scale, 4);
  ASSERT_EQ(m.sets[0].records.size(), 2u);
  EXPECT_EQ(m.sets[0].records[0], (std::vector<Value>{std::string("IF1806"), 12, 3.5}));
  // The second record is still short: it lacks its price.
  EXPECT_EQ(m.sets[0].records[1], (std::vector<Value>{std::string("IF1809"), -3}));
  EXPECT_EQ(m.sets[1].name, "");
  ASSERT_EQ(m.sets[1].records.size(), 1u);
  EXPECT_EQ(m.sets[1].records[0], (std::vector<Value>{std::string("ok")}));
}

// The set ends up with one field, so each accepted value is a whole record: the int makes record 0
// and the null text record 1. The refused calls must leave no trace in those counts.
TEST(MessageBuilder, RefusesValuesAndFieldsOutOfPlace) {
  Ref<MessageBuilder> b{MessageBuilder::Create()};
  EXPECT_EQ(b->AddField("a", 'S', 1, 0), -1);  // no set yet
  EXPECT_EQ(b->AddString("x"), -1);
  EXPECT_EQ(b->BeginSet(), 0);
  EXPECT_EQ(b->AddInt(1), -1);  // no field declared
  EXPECT_EQ(b->AddField("a", 'S', 1, 0), 0);
  EXPECT_EQ(b->AddInt(1), 0);
  EXPECT_EQ(b->AddField("b", 'S', 1, 0), -1);  // records already started
  EXPECT_EQ(b->AddField(nullptr, 'S', 1, 0), -1);
  EXPECT_EQ(b->AddString(nullptr), 0);  // a null text is stored as ""
  ASSERT_EQ(b->message().sets.size(), 1u);
  EXPECT_EQ(b->message().sets[0].records.size(), 2u);
  EXPECT_EQ(b->message().sets[0].records[1][0], Value(std::string()));
}

TEST(MessageBuilder, ReaderSeesWhatWasBuilt) {
  Ref<MessageBuilder> b{MessageBuilder::Create()};
  ASSERT_EQ(b->BeginSet(), 0);
  ASSERT_EQ(b->AddField("n", 'S', 4, 0), 0);
  ASSERT_EQ(b->AddInt(41), 0);
  // The reader holds its own copy of the records and its own reference, apart from the builder's.
  Ref<IMessageReader> r{b->GetReader()};
  ASSERT_NE(r.p, nullptr);
  ASSERT_EQ(b->AddInt(42), 0);  // later values do not reach an earlier reader
  EXPECT_EQ(r->GetInt("n"), 41);
  EXPECT_EQ(r->Next(), 0);
  EXPECT_NE(r->IsEof(), 0);
}

TEST(MessageReader, ConvertsBetweenKinds) {
  struct Case {
    const char* label;
    Value stored;
    const char* text;
    // Reals are cut toward zero and held at the int32 limits, so -2.75 gives -2 and 1e21 gives
    // 2147483647. Text is read as a leading integer: "3.25e2" gives 3, although GetDouble reads
    // 325 from it.
    int32_t integer;
    double real;
  };
  const Case cases[] = {
      {"int", Value(int32_t{-17}), "-17", -17, -17.0},
      {"int max", Value(int32_t{2147483647}), "2147483647", 2147483647, 2147483647.0},
      {"real", Value(2.75), "2.75", 2, 2.75},
      {"negative real truncates", Value(-2.75), "-2.75", -2, -2.75},
      {"tenth keeps its shortest form", Value(0.1), "0.1", 0, 0.1},
      {"large real", Value(1e21), "1e+21", 2147483647, 1e21},
      {"text number", Value(std::string("42")), "42", 42, 42.0},
      {"text with blanks and sign", Value(std::string("  -12abc")), "  -12abc", -12, -12.0},
      {"text plus sign", Value(std::string("+7")), "+7", 7, 7.0},
      {"text real", Value(std::string("3.25e2")), "3.25e2", 3, 325.0},
      {"text not a number", Value(std::string("abc")), "abc", 0, 0.0},
      {"empty text", Value(std::string()), "", 0, 0.0},
      {"text past int range", Value(std::string("99999999999")), "99999999999", 2147483647,
       99999999999.0},
      {"text below int range", Value(std::string("-99999999999")), "-99999999999",
       -2147483647 - 1, -99999999999.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ref<MessageReader> r{MessageReader::Create(OneRecord(c.stored))};
    // All three getters run on the same reader, so one conversion must not disturb the stored
    // value for the next.
    EXPECT_STREQ(r->GetString("v"), c.text);
    EXPECT_EQ(r->GetInt("v"), c.integer);
    EXPECT_DOUBLE_EQ(r->GetDouble("v"), c.real);
  }
}

TEST(MessageReader, TextsOfNumbersStayValidAcrossCalls) {
  RecordSet set;
  set.fields = {{"a", kIntField, 4, 0}, {"b", kRealField, 8, 0}};
  set.records.push_back({int32_t{5}, 0.5});
  Message message;
  message.sets.push_back(set);
  Ref<MessageReader> r{MessageReader::Create(message)};
  // The reader has to keep a separate text for each numeric field. With one shared buffer, a would
  // read "0.5" after the call for b.
  const char* a = r->GetString("a");
  const char* b = r->GetString("b");
  EXPECT_STREQ(r->GetString("a"), "5");
  EXPECT_STREQ(a, "5");
  EXPECT_STREQ(b, "0.5");
}

TEST(MessageReader, MissingFieldsReadAsNothing) {
  RecordSet set;
  set.fields = {{"present", kTextField, 3, 0}, {"short", kTextField, 3, 0}};
  set.records.push_back({std::string("yes")});  // lacks "short"
  Message message;
  message.sets.push_back(set);
  Ref<MessageReader> r{MessageReader::Create(message)};
  // Four ways to miss: no such field, a record too short to hold it, a name in another case, and
  // an empty name.
  for (const char* name : {"absent", "short", "PRESENT", ""}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(r->GetString(name), "");
    EXPECT_EQ(r->GetInt(name), 0);
    EXPECT_EQ(r->GetDouble(name), 0.0);
    // The 77 shows that a miss leaves the length untouched, so a caller has to test the pointer
    // before using the length.
    int32_t length = 77;
    EXPECT_EQ(r->GetRaw(name, &length), nullptr);
    EXPECT_EQ(length, 77);
  }
  EXPECT_STREQ(r->GetString(nullptr), "");
  EXPECT_STREQ(r->GetString("present"), "yes");
}

TEST(MessageReader, RawGivesTheBytesOfAText) {
  // The explicit length 4 keeps the zero byte and what follows it; without it the string would end
  // after "a".
  const std::string bytes("a\0b\xff", 4);
  Ref<MessageReader> r{MessageReader::Create(OneRecord(bytes))};
  int32_t length = 0;
  const void* raw = r->GetRaw("v", &length);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(raw, bytes.data(), 4), 0);

  // An empty text is not a missing one: the pointer is non-null and the length is set, here from 9
  // to 0.
  Ref<MessageReader> empty{MessageReader::Create(OneRecord(std::string()))};
  length = 9;
  EXPECT_NE(empty->GetRaw("v", &length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST(MessageReader, WalksTheRecordsOfTheFirstSet) {
  Message message;
  RecordSet first;
  first.fields = {{"n", kIntField, 4, 0}};
  first.records = {{int32_t{1}}, {int32_t{2}}, {int32_t{3}}};
  RecordSet second;
  second.fields = {{"n", kIntField, 4, 0}};
  // The 99 must never show up in seen, as the walk does not go on into the second set.
  second.records = {{int32_t{99}}};
  message.sets = {first, second};
  Ref<MessageReader> r{MessageReader::Create(message)};
  std::vector<int32_t> seen;
  while (r->IsEof() == 0) {
    seen.push_back(r->GetInt("n"));
    // Stepping off the last record still answers 0; only a further call, made when already at the
    // end, answers -1.
    EXPECT_EQ(r->Next(), 0);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(r->Next(), -1);
  EXPECT_EQ(r->GetInt("n"), 0);  // past the end nothing is read
  // IsEmpty looks at the message, not at the position, so it stays 0 after the walk has ended.
  EXPECT_EQ(r->IsEmpty(), 0);
}

TEST(MessageReader, EmptinessCountsRecordsOfAnySet) {
  struct Case {
    const char* label;
    Message message;
    bool empty;
  };
  RecordSet no_records;
  no_records.fields = {{"a", kTextField, 1, 0}};
  RecordSet one_record = no_records;
  one_record.records = {{std::string("x")}};
  const Case cases[] = {
      {"no sets", Message{}, true},
      {"a set without records", Message{{no_records}}, true},
      {"a record in the second set", Message{{no_records, one_record}}, false},
      {"a record in the first set", Message{{one_record}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ref<MessageReader> r{MessageReader::Create(c.message)};
    EXPECT_EQ(r->IsEmpty() != 0, c.empty);
  }
  // IsEmpty and IsEof can disagree: this message holds a record, yet there is none to read,
  // because the first set has none.
  Ref<MessageReader> r{MessageReader::Create(Message{{no_records, one_record}})};
  EXPECT_NE(r->IsEof(), 0);  // the getters read the first set only
}

TEST(MessageReader, ReferenceCountDeletesAtZero) {
  // Raw pointers instead of Ref, because the test itself checks the count that each Release
  // returns. Create() starts at 1, so AddRef gives 2.
  MessageReader* r = MessageReader::Create(Message{});
  EXPECT_EQ(r->AddRef(), 2);
  EXPECT_EQ(r->Release(), 1);
  EXPECT_EQ(r->Release(), 0);  // deleted here; a leak checker sees no leak
  void* out = nullptr;
  MessageBuilder* b = MessageBuilder::Create();
  EXPECT_EQ(b->QueryObject("anything", &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(b->Release(), 0);
}

}  // namespace
}  // namespace ifhost
