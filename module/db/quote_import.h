// Quote back-fill into tcl_quote: CQuoteImport queues quotes found in the history
// tables and writes them in one batch insert; its base CBaseTable keeps the
// half-year range partitions of tcl_quote, adding the ones a queued date needs.
//
// The importer is created by the first GetInstance() and lives to the end of the
// process, as does the row queue. Neither is locked: the host serves one request at
// a time (the database calls themselves are serialised by CQrySQL).
#ifndef IFHEDGE_DB_QUOTE_IMPORT_H_
#define IFHEDGE_DB_QUOTE_IMPORT_H_

#include <cstdint>
#include <string>

// Partition p >= 1 is "TCL_QUOTE_PART<p>", holding the dates below its bound;
// dates below 20100101 live in the partition the schema creates.
[[nodiscard]] int32_t PartitionBound(int32_t partition);
// The partition number a date needs; 0 before 20100101.
[[nodiscard]] int32_t PartitionTarget(int32_t date);

class CBaseTable {
 public:
  virtual ~CBaseTable() = default;

  // 0 when the partition for `date` exists or was added; -1 with message
  // "创建分区表失败" when adding one failed (those added before it stay counted).
  int CheckPartition(int date, std::string& message);

  // Reads the partition count of tcl_quote: 0, or -1 (count -1) when the query fails.
  int GetPartitionAmount();

  int32_t PartitionCount() const { return m_nPartitionAmount; }

 protected:
  int32_t m_nPartitionAmount = -1;
};

// One quote row, one text per column of tcl_quote, as the history query gave it.
struct QuoteRow {
  std::string lDate;
  std::string vcInterCode;
  std::string cMarketNo;
  std::string vcReportCode;
  std::string cStopFlag;
  std::string enYesterdayClosePrice;
  std::string enPresettlePrice;
  std::string enOpenPrice;
  std::string enClosePrice;
  std::string enSettlePrice;
  std::string enLowPrice;
  std::string enHighPrice;
  std::string lMarketDealAmount;
  std::string enMarketDealBalance;
  std::string lTotalAmount;
  std::string lTurnoverAmount;
  std::string cStockType;
};

class CQuoteImport : public CBaseTable {
 public:
  // The single importer; the first call reads the partition count.
  static CQuoteImport* GetInstance();

  // Makes sure the row's partition exists, then queues the row; a row whose
  // partition cannot be added is dropped with an error line.
  void AddData(const QuoteRow& row);

  // Writes the queue in one batch, a row replacing one of the same code and day: 0
  // (committed), or the bridge's error code (rolled back, the rows logged). The queue
  // is empty afterwards either way.
  int ImportData();

  std::size_t QueuedRows() const;

 private:
  CQuoteImport();
};

#endif  // IFHEDGE_DB_QUOTE_IMPORT_H_
