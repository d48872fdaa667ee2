/*
 * Implements the host's service interfaces in memory. Code under test starts from the locator that
 * known() returns, asks it by name for the log service or for the proc object, and reaches the
 * context through the latter. The service objects hold a reference to the FakeHost and read its
 * public switches at each call, so a test can change them midway. Only log records are reference
 * counted; the services live as long as the FakeHost, which must therefore outlive its users.
 */
#include "support/fake_host.h"

#include <cstring>
#include <stdexcept>

namespace {

// Starts with one reference, owned by whoever called NewRecord, and deletes itself when the last
// is released. liveRecords goes up and down with it, so a count above zero after a test shows a
// leaked record.
class FakeRecord final : public ILogRecord {
 public:
  explicit FakeRecord(FakeHost& host) : host_(host) { ++host_.liveRecords; }
  int32_t QueryObject(const char*, void**) override { return -1; }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override {
    if (--refs_ == 0) {
      --host_.liveRecords;
      delete this;
      return 0;
    }
    return refs_;
  }
  int32_t SetText(const char* text) override {
    text_ = text;
    return 0;
  }
  int32_t SetContext(int32_t value) override {
    context_ = value;
    return 0;
  }
  std::string text_;
  int32_t context_ = 0;

 private:
  // Private, so that a record can end only through Release.
  ~FakeRecord() = default;
  FakeHost& host_;
  int32_t refs_ = 1;
};

}  // namespace

struct FakeHost::Impl {
  class Log final : public ILogService {
   public:
    explicit Log(FakeHost& h) : host(h) {}
    int32_t QueryObject(const char*, void**) override { return -1; }
    // Constant counts: the object is a member of Impl, and releasing it must not destroy it.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    ILogRecord* NewRecord() override {
      if (host.failNewRecord) return nullptr;
      return new FakeRecord(host);
    }
    int32_t Write(int32_t, int32_t level, ILogRecord* record) override {
      // Thrown before anything is stored, so a failed write leaves no line behind.
      if (host.throwOnWrite) throw std::runtime_error("log sink broken");
      // Valid only for records made by NewRecord above; another ILogRecord implementation must not
      // be passed.
      auto* r = static_cast<FakeRecord*>(record);
      // Copies text and context, so the caller may release the record right afterwards. Write
      // takes no reference and drops none.
      host.lines.push_back({level, r->text_, r->context_});
      return 0;
    }
    FakeHost& host;
  };

  class Context final : public IHostContext {
   public:
    explicit Context(FakeHost& h) : host(h) {}
    int32_t QueryObject(const char*, void**) override { return -1; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t GetContextValue() override { return kContextValue; }
    IPackService* GetPackService() override { return host.packService; }
    FakeHost& host;
  };

  class Proc final : public IKnown {
   public:
    explicit Proc(Context& c) : context(c) {}
    int32_t QueryObject(const char* name, void** out) override {
      // *out is left untouched when the name is unknown.
      if (std::strcmp(name, kContextServiceName) != 0) return -1;
      *out = static_cast<IHostContext*>(&context);
      return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    Context& context;
  };

  class Locator final : public IKnown {
   public:
    Locator(FakeHost& h, Proc& p, Log& l) : host(h), proc(p), log(l) {}
    int32_t QueryObject(const char* name, void** out) override {
      if (std::strcmp(name, kLogServiceName) == 0) {
        // Counted before the switch is read, so refused queries count as well.
        ++host.logServiceQueries;
        if (!host.offerLogService) return -1;
        *out = static_cast<ILogService*>(&log);
        return 0;
      }
      if (std::strcmp(name, kProcServiceName) == 0 && host.offerProc) {
        *out = static_cast<IKnown*>(&proc);
        return 0;
      }
      return -1;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    FakeHost& host;
    Proc& proc;
    Log& log;
  };

  // Each object refers to ones declared before it: proc to context, locator to proc and log. Keep
  // the member order below in line with that.
  explicit Impl(FakeHost& h) : log(h), context(h), proc(context), locator(h, proc, log) {}
  Log log;
  Context context;
  Proc proc;
  Locator locator;
};

FakeHost::FakeHost() : impl_(new Impl(*this)) {}
FakeHost::~FakeHost() { delete impl_; }
IKnown* FakeHost::known() { return &impl_->locator; }
IHostContext* FakeHost::context() { return &impl_->context; }

int FakeHost::CountLines(const std::string& needle) const {
  int n = 0;
  for (const LoggedLine& l : lines) {
    // A line counts once however often it contains the text, and an empty needle matches each
    // line.
    if (l.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}
