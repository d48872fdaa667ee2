// Host interfaces handed to the analysis module: the service locator, request and
// response messages, the host context with its packing service, and the log service.
// Both the host (platform/host) and the module include this header; nothing else
// crosses that boundary.
//
// Every interface starts with the three operations of IKnown (query by name, add a
// reference, release); the host operations follow in the order the module relies on.
// Changing the order of any virtual operation breaks the binary interface.
//
// Ownership: objects obtained through QueryObject and GetPackService belong to the
// host and live until the module is unloaded; the caller neither adds a reference
// nor releases them. Readers, builders and log records returned by New*/GetReader
// start with one reference that the caller gives back with Release().
#ifndef IFHEDGE_ABI_HOST_SERVICES_H_
#define IFHEDGE_ABI_HOST_SERVICES_H_

#include <cstdint>

class IKnown {
 public:
  // Stores the service or interface named `name` in *out, or leaves *out untouched
  // (callers start it at null). Returns 0 when found, -1 otherwise.
  virtual int32_t QueryObject(const char* name, void** out) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IKnown() = default;
};

// A message read field by field: named record sets of typed fields. The getters read
// the current record of the first record set. A missing field reads as "" (text),
// 0 (integer) and 0.0 (real); GetRaw answers null and leaves *length alone.
class IMessageReader : public IKnown {
 public:
  virtual const char* GetString(const char* name) = 0;
  virtual double GetDouble(const char* name) = 0;
  virtual int32_t GetInt(const char* name) = 0;
  virtual const void* GetRaw(const char* name, int32_t* length) = 0;
  virtual int32_t Next() = 0;
  virtual int32_t IsEof() = 0;   // nonzero after the last record
  virtual int32_t IsEmpty() = 0; // nonzero when the message holds no data

 protected:
  ~IMessageReader() = default;
};

// Builds a message: record sets, each a list of declared fields followed by values
// added in field order, one record after another.
class IMessageBuilder : public IKnown {
 public:
  virtual int32_t BeginSet() = 0;
  virtual int32_t BeginNamedSet(const char* name) = 0;
  virtual int32_t AddField(const char* name, char type, int32_t width, int32_t scale) = 0;
  virtual int32_t AddString(const char* value) = 0;
  virtual int32_t AddInt(int32_t value) = 0;
  virtual int32_t AddDouble(double value) = 0;
  // A reader over what was built so far; null on failure.
  virtual IMessageReader* GetReader() = 0;

 protected:
  ~IMessageBuilder() = default;
};

class IPackService : public IKnown {
 public:
  virtual IMessageBuilder* NewBuilder(int32_t version) = 0;
  // A reader over bytes the host packed; null when they are not a packed message.
  virtual IMessageReader* NewReader(const void* bytes, int32_t length) = 0;

 protected:
  ~IPackService() = default;
};

class IHostContext : public IKnown {
 public:
  // The value every log record of this host carries.
  virtual int32_t GetContextValue() = 0;
  virtual IPackService* GetPackService() = 0;

 protected:
  ~IHostContext() = default;
};

class ILogRecord : public IKnown {
 public:
  virtual int32_t SetText(const char* text) = 0;
  virtual int32_t SetContext(int32_t value) = 0;

 protected:
  ~ILogRecord() = default;
};

// The service "cloud.dlog".
class ILogService : public IKnown {
 public:
  virtual ILogRecord* NewRecord() = 0;  // null on failure
  virtual int32_t Write(int32_t reserved, int32_t level, ILogRecord* record) = 0;

 protected:
  ~ILogService() = default;
};

// Service names the module asks for.
inline constexpr const char* kProcServiceName = "proc_c";
inline constexpr const char* kContextServiceName = "context";
inline constexpr const char* kLogServiceName = "cloud.dlog";

#endif  // IFHEDGE_ABI_HOST_SERVICES_H_
