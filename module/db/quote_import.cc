#include "db/quote_import.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/qry_sql.h"
#include "infra/kx_log.h"
#include "infra/result_set.h"

namespace {

constexpr int32_t kFirstPartitionDate = 20100101;

// The queue of rows waiting for ImportData, and the row the batch is binding.
// Process-wide, unguarded (one request at a time).
struct QuoteQueue {
  std::vector<QuoteRow> rows;
  std::size_t current = 0;
};

QuoteQueue& Queue() {
  static QuoteQueue* queue = new QuoteQueue();
  return *queue;
}

// The columns of tcl_quote in insert order, with the row member each one reads.
struct QuoteColumn {
  const char* name;
  std::string QuoteRow::*member;
};

constexpr QuoteColumn kQuoteColumns[] = {
    {"L_DATE", &QuoteRow::lDate},
    {"C_MARKET_NO", &QuoteRow::cMarketNo},
    {"VC_REPORT_CODE", &QuoteRow::vcReportCode},
    {"VC_INTER_CODE", &QuoteRow::vcInterCode},
    {"C_STOP_FLAG", &QuoteRow::cStopFlag},
    {"EN_YESTERDAY_CLOSE_PRICE", &QuoteRow::enYesterdayClosePrice},
    {"EN_PRESETTLE_PRICE", &QuoteRow::enPresettlePrice},
    {"EN_SETTLE_PRICE", &QuoteRow::enSettlePrice},
    {"EN_OPEN_PRICE", &QuoteRow::enOpenPrice},
    {"EN_CLOSE_PRICE", &QuoteRow::enClosePrice},
    {"EN_HIGH_PRICE", &QuoteRow::enHighPrice},
    {"EN_LOW_PRICE", &QuoteRow::enLowPrice},
    {"L_MARKET_DEAL_AMOUNT", &QuoteRow::lMarketDealAmount},
    {"EN_MARKET_DEAL_BALANCE", &QuoteRow::enMarketDealBalance},
    {"L_TOTAL_AMOUNT", &QuoteRow::lTotalAmount},
    {"L_TURNOVER_AMOUNT", &QuoteRow::lTurnoverAmount},
    {"C_STOCK_TYPE", &QuoteRow::cStockType},
};

// The row replaces one already there for the same code and day: the loaders back-fill
// days whose stored prices are both 0, and a plain insert of such a day would fail the
// whole batch on the key.
std::string InsertStatement() {
  std::string columns;
  std::string values;
  std::string updates;
  for (const QuoteColumn& c : kQuoteColumns) {
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += c.name;
    values += ':';
    values += c.name;
    if (std::strcmp(c.name, "L_DATE") == 0 || std::strcmp(c.name, "VC_INTER_CODE") == 0) continue;
    if (!updates.empty()) updates += ", ";
    updates += std::string(c.name) + " = excluded." + c.name;
  }
  return "insert into tcl_quote (" + columns + ") values (" + values +
         ") on conflict (VC_INTER_CODE, L_DATE) do update set " + updates;
}

int32_t SelectRow(uint32_t row) {
  QuoteQueue& q = Queue();
  if (row >= q.rows.size()) return 0;
  q.current = row;
  return 1;
}

void ProvideValue(const char* column, char* dest) {
  QuoteQueue& q = Queue();
  if (column == nullptr || dest == nullptr || q.current >= q.rows.size()) return;
  for (const QuoteColumn& c : kQuoteColumns) {
    if (std::strcmp(c.name, column) != 0) continue;
    const std::string& value = q.rows[q.current].*c.member;
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(kSqlValueBufferSize - 1));
    std::memcpy(dest, value.data(), n);
    dest[n] = '\0';
    return;
  }
}

}  // namespace

int32_t PartitionBound(int32_t partition) {
  return kFirstPartitionDate + (partition / 2) * 10000 + (partition % 2 != 0 ? 600 : 0);
}

int32_t PartitionTarget(int32_t date) {
  if (date < kFirstPartitionDate) return 0;
  const int32_t k = date - kFirstPartitionDate;
  const int32_t q = k / 10000;
  const int32_t r = k - 10000 * q;
  return r < 600 ? 2 * q + 1 : 2 * q + 2;
}

int CBaseTable::GetPartitionAmount() {
  ResultSet rs;
  std::string error;
  if (QueryRows("select count(*) amount from User_Tab_Partitions where table_name='TCL_QUOTE'",
                {}, rs, error) != 0) {
    KX_ERROR("[CQuoteImport::GetPartitionAmount]查询分区表数失败：%s", error.c_str());
    m_nPartitionAmount = -1;
    return -1;
  }
  const FieldValue* amount = rs.FieldByName("amount");
  m_nPartitionAmount = amount != nullptr ? amount->AsInteger() : 0;
  KX_DEBUG("[CBaseTable::GetPartitionAmount]分区表数:%d", m_nPartitionAmount);
  return 0;
}

int CBaseTable::CheckPartition(int date, std::string& message) {
  const int32_t target = PartitionTarget(date);
  for (int32_t p = m_nPartitionAmount; p <= target; ++p) {
    const std::string sql = "alter table tcl_quote add partition TCL_QUOTE_PART" +
                            std::to_string(p) + " VALUES LESS THAN (" +
                            std::to_string(PartitionBound(p)) + ")";
    std::string error;
    if (CQrySQL::Execute(CQrySQL::GetDefaultContext(), sql, error) != 0) {
      KX_ERROR("[CBaseTable::CheckPartition]创建分区语句：%s", sql.c_str());
      KX_ERROR("[CBaseTable::CheckPartition]创建分区[日期%d]失败：%s", date, error.c_str());
      message = "创建分区表失败";
      return -1;
    }
    ++m_nPartitionAmount;
  }
  return 0;
}

CQuoteImport::CQuoteImport() { static_cast<void>(GetPartitionAmount()); }  // -1 is kept

CQuoteImport* CQuoteImport::GetInstance() {
  static CQuoteImport* instance = new CQuoteImport();  // lives to the end of the process
  return instance;
}

void CQuoteImport::AddData(const QuoteRow& row) {
  std::string message;
  if (CheckPartition(std::atoi(row.lDate.c_str()), message) != 0) {
    KX_ERROR("[CQuoteImport::AddData]检验分区表失败。失败原因：%s", message.c_str());
    return;
  }
  Queue().rows.push_back(row);
}

int CQuoteImport::ImportData() {
  static const std::string kInsert = InsertStatement();
  CQryContext* context = CQrySQL::GetDefaultContext();
  QuoteQueue& queue = Queue();
  queue.current = 0;
  std::string message;
  const int32_t rc = CQrySQL::BatchExecute(context, kInsert, SelectRow, ProvideValue, message);
  if (rc != 0) {
    KX_ERROR("[CQuoteImport::ImportData]导入时出现错误！%s", message.c_str());
    CQrySQL::Rollback(context);
    // Offered again, a batch that failed once fails every later import with it, and
    // the queue grows for the life of the process: its rows are named once and
    // dropped. Days still missing are looked up in the history again next time.
    std::string rows;
    for (const QuoteRow& row : queue.rows) {
      if (!rows.empty()) rows += ',';
      rows += row.vcInterCode + '@' + row.lDate;
    }
    KX_ERROR("[CQuoteImport::ImportData]丢弃未能导入的%d行：%s", static_cast<int>(queue.rows.size()),
             rows.c_str());
    queue.rows.clear();
    return rc;
  }
  CQrySQL::Commit(context);
  queue.rows.clear();
  return 0;
}

std::size_t CQuoteImport::QueuedRows() const { return Queue().rows.size(); }
