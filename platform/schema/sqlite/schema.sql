-- The platform database on SQLite: every table, view and catalog name the analysis
-- module reads or writes. Column types follow the name prefix: l_ INTEGER, en_ REAL,
-- c_ TEXT (one character), vc_ TEXT. The database functions (sf_*) are C++ functions
-- registered on each connection (sqlite_functions.cc). Kept column for column in step
-- with postgres/schema.sql.

-- System date and settings ---------------------------------------------------------

-- The platform's one row: the system (business) date.
create table tsysteminfo (
  l_system_id integer not null default 1 primary key check (l_system_id = 1),
  l_init_date integer not null
);

-- Calendar days of each calendar type ('00': the exchanges); c_trade_flag '1' marks a
-- trading day.
create table tmarkettradeday (
  l_date integer not null,
  vc_tradeday_type text not null,
  c_trade_flag text not null,
  primary key (vc_tradeday_type, l_date)
);

-- Numbered system parameters; 60213 is the fallback margin ratio in per cent.
create table tsysparameter (
  l_serial_no integer not null primary key,
  vc_name text,
  vc_value text
);

-- Database accounts the module logs in with; l_user_type 5 is the high-privilege
-- user, vc_password its 32-digit cipher text.
create table kxuserpassword (
  l_user_type integer not null,
  vc_user_name text not null,
  vc_password text not null,
  primary key (l_user_type, vc_user_name)
);

-- Organisation ------------------------------------------------------------------

create table tfundinfo (
  l_fund_id integer not null primary key,
  vc_fund_name text,
  l_org_id integer not null,
  l_dept_id integer not null
);

create table toperator (
  l_operator_no integer not null primary key,
  vc_operator_name text,
  l_org_id integer not null,
  l_dept_id integer not null
);

-- Combinations (portfolios) of a fund; c_combi_status '1' is active.
create table tcombi (
  l_combi_id integer not null primary key,
  l_fund_id integer not null,
  vc_combi_name text,
  c_combi_status text not null
);
create index tcombi_fund on tcombi (l_fund_id);

-- Asset units of a fund (each with its own futures account).
create table tasset (
  l_asset_id integer not null primary key,
  l_fund_id integer not null,
  vc_asset_name text
);
create index tasset_fund on tasset (l_fund_id);

-- Day figures of an asset unit; en_futures_balance is the futures account balance
-- carried into the day (settled at the previous settlement prices).
create table tassetday (
  l_date integer not null,
  l_asset_id integer not null,
  en_current_cash real not null default 0,
  en_futures_balance real not null default 0,
  en_stock_asset real not null default 0,
  primary key (l_date, l_asset_id)
);

-- Securities and futures: current day ---------------------------------------------

-- Every security (stocks, funds, indices, futures) with its latest quote.
-- c_market_no '1' Shanghai, '2' Shenzhen, '7' index futures; c_stock_type 'R' index
-- futures.
create table tstockinfo (
  l_date integer not null,
  vc_inter_code text not null primary key,
  vc_report_code text not null,
  c_market_no text not null,
  c_stock_type text not null,
  vc_stock_name text,
  en_yesterday_close_price real not null default 0,
  en_last_price real not null default 0
);
create unique index tstockinfo_report on tstockinfo (vc_report_code, c_market_no);

-- Listed futures contracts; c_status '1'/'2' listed; en_price the day's settlement
-- price (0 until settled), en_pre_price the previous settlement price.
create table tfuturesinfo (
  l_date integer not null,
  vc_inter_code text not null primary key,
  vc_target_code text not null,
  l_kind_no integer not null default 0,
  l_multiple integer not null,
  c_status text not null,
  en_price real not null default 0,
  en_pre_price real not null default 0,
  en_position_amount_pre real not null default 0,
  l_last_settlement_date integer not null
);
create index tfuturesinfo_target on tfuturesinfo (vc_target_code, c_status);

-- Margin ratios (fractions) by contract, stockholder account and broker; the
-- stockholder '-1' row is the default for every account.
create table tfuturedepositratio (
  vc_inter_code text not null,
  vc_stockholder_id text not null,
  vc_broker_no text not null,
  en_ratio real not null,
  en_sale_ratio real not null,
  primary key (vc_inter_code, vc_stockholder_id, vc_broker_no)
);

-- Fee rates by market, stock type and direction ('1' buy, '2' sell); l_fund_id -1 and
-- vc_inter_code '-1' are the defaults that a fund's or a security's own row beats.
-- Ratios are fractions of the traded value, en_fee_per_unit money per unit traded.
create table tfeerate (
  l_fund_id integer not null default -1,
  c_market_no text not null,
  c_stock_type text not null,
  c_entrust_direction text not null,
  vc_inter_code text not null default '-1',
  en_commission_ratio real not null default 0,
  en_stamp_ratio real not null default 0,
  en_transfer_ratio real not null default 0,
  en_fee_per_unit real not null default 0,
  primary key (l_fund_id, c_market_no, c_stock_type, c_entrust_direction, vc_inter_code)
);

-- Futures holdings of the day, one row per open lot.
create table tholdingdetail (
  l_date integer not null,
  l_serial_no integer not null,
  l_fund_id integer not null,
  l_asset_id integer not null,
  l_basecombi_id integer not null default 0,
  vc_inter_code text not null,
  vc_stockholder_id text not null,
  c_position_flag text not null,
  c_invest_type text not null,
  l_open_date integer not null,
  en_open_price real not null default 0,
  l_holding_amount integer not null default 0,
  primary key (l_date, l_serial_no)
);
create index tholdingdetail_asset on tholdingdetail (l_date, l_asset_id);

-- Securities and futures: history ----------------------------------------------

create table thisstockinfo (
  l_date integer not null,
  vc_inter_code text not null,
  c_market_no text not null,
  vc_report_code text not null,
  c_stock_type text not null,
  c_stop_flag text not null default '0',
  en_yesterday_close_price real not null default 0,
  en_open_price real not null default 0,
  en_last_price real not null default 0,
  en_max_price real not null default 0,
  en_min_price real not null default 0,
  l_market_deal_amount integer not null default 0,
  en_market_deal_balance real not null default 0,
  l_total_amount integer not null default 0,
  l_turnover_amount integer not null default 0,
  primary key (vc_inter_code, l_date)
);
create index thisstockinfo_report on thisstockinfo (vc_report_code, c_market_no, l_date);

create table thisfuturesinfo (
  l_date integer not null,
  vc_inter_code text not null,
  vc_target_code text not null,
  l_kind_no integer not null default 0,
  l_multiple integer not null,
  c_status text not null,
  en_price real not null default 0,
  en_pre_price real not null default 0,
  en_position_amount_pre real not null default 0,
  l_last_settlement_date integer not null,
  primary key (vc_inter_code, l_date)
);

-- Daily quotes the analyses read (completed from the history tables by the module).
-- Partitioned by date on PostgreSQL; here the partitions live in sg_partitions only.
create table tcl_quote (
  l_date integer not null,
  c_market_no text not null,
  vc_report_code text not null,
  vc_inter_code text not null,
  c_stop_flag text,
  en_yesterday_close_price real,
  en_presettle_price real,
  en_settle_price real,
  en_open_price real,
  en_close_price real,
  en_high_price real,
  en_low_price real,
  l_market_deal_amount integer,
  en_market_deal_balance real,
  l_total_amount integer,
  l_turnover_amount integer,
  c_stock_type text,
  primary key (vc_inter_code, l_date)
);
create index tcl_quote_type on tcl_quote (c_stock_type, l_date);
create index tcl_quote_report on tcl_quote (vc_report_code, c_market_no, l_date);

-- Partitions of the partitioned tables (names upper case), as the query library
-- records them when it translates "alter table ... add partition".
create table sg_partitions (
  table_name text not null,
  partition_name text not null,
  high_value integer not null,
  position integer not null,
  primary key (table_name, partition_name),
  unique (table_name, position)
);
insert into sg_partitions (table_name, partition_name, high_value, position)
  values ('TCL_QUOTE', 'TCL_QUOTE_P0', 20100101, 1);

-- Hedging ------------------------------------------------------------------------

-- Hedge-ratio models: a model library and its function; c_use '1' switched on.
create table tcl_hedgingmodel (
  l_model_id integer not null,
  l_algorithm_id integer not null,
  vc_model_name text,
  vc_algorithm_name text,
  vc_dll_name text not null,
  vc_function_name text not null,
  l_function_type integer not null,
  c_use text not null default '1',
  primary key (l_model_id, l_algorithm_id)
);

-- Hedging schemes; c_scheme_type '1' long, else short; c_scheme_status '4'/'5' in
-- force; l_instance_id the instance whose holdings are in tinstancestock.
create table tcl_hedgingscheme (
  l_scheme_id integer not null primary key,
  vc_scheme_name text,
  c_scheme_type text not null,
  c_scheme_status text not null,
  c_future_type text not null default 'R',
  l_fund_id integer not null,
  l_instance_id integer not null,
  vc_target_code text not null,
  l_add_date integer not null,
  l_add_operator integer not null,
  l_hedgingmodel integer,
  l_analysisalgorithm integer,
  en_target_beta real not null default 0,
  en_a real not null default 0,
  en_alpha real not null default 0,
  en_design_beta real not null default 0
);
create index tcl_hedgingscheme_instance on tcl_hedgingscheme (l_instance_id);

create table thiscl_hedgingscheme (
  l_date integer not null,
  l_scheme_id integer not null,
  vc_scheme_name text,
  c_scheme_type text not null,
  c_scheme_status text not null,
  c_future_type text not null default 'R',
  l_fund_id integer not null,
  l_instance_id integer not null,
  vc_target_code text not null,
  l_add_date integer not null,
  l_add_operator integer not null,
  l_hedgingmodel integer,
  l_analysisalgorithm integer,
  en_target_beta real not null default 0,
  en_a real not null default 0,
  en_alpha real not null default 0,
  en_design_beta real not null default 0,
  primary key (l_scheme_id, l_date)
);
create index thiscl_hedgingscheme_instance on thiscl_hedgingscheme (l_instance_id, l_date);

-- Holdings of a hedging instance (l_batch_serial_no), stocks and futures alike.
create table tinstancestock (
  l_date integer not null,
  l_batch_serial_no integer not null,
  l_fund_id integer not null,
  l_basecombi_id integer not null default 0,
  l_asset_id integer not null default 0,
  vc_inter_code text not null,
  c_market_no text not null,
  vc_stockholder_id text not null default '',
  c_position_flag text not null default '1',
  c_invest_type text not null default '1',
  l_target_amount integer not null default 0,
  l_current_amount integer not null default 0,
  l_sale_amount integer not null default 0,
  l_dividend_right_amount integer not null default 0,
  en_begin_invest real not null default 0,
  en_begin_buy_invest real not null default 0,
  en_begin_total_profit real not null default 0,
  en_buy_balance real not null default 0,
  en_buy_fee real not null default 0,
  en_sale_balance real not null default 0,
  en_sale_fee real not null default 0,
  en_shareout_right real not null default 0,
  en_acc_profit real not null default 0,
  en_pre_acc_profit real not null default 0,
  primary key (l_batch_serial_no, l_basecombi_id, vc_inter_code, vc_stockholder_id,
               c_position_flag, c_invest_type)
);

create table thisinstancestock (
  l_date integer not null,
  l_batch_serial_no integer not null,
  l_fund_id integer not null,
  l_basecombi_id integer not null default 0,
  l_asset_id integer not null default 0,
  vc_inter_code text not null,
  c_market_no text not null,
  vc_stockholder_id text not null default '',
  c_position_flag text not null default '1',
  c_invest_type text not null default '1',
  l_target_amount integer not null default 0,
  l_current_amount integer not null default 0,
  l_sale_amount integer not null default 0,
  l_dividend_right_amount integer not null default 0,
  en_begin_invest real not null default 0,
  en_begin_buy_invest real not null default 0,
  en_begin_total_profit real not null default 0,
  en_buy_balance real not null default 0,
  en_buy_fee real not null default 0,
  en_sale_balance real not null default 0,
  en_sale_fee real not null default 0,
  en_shareout_right real not null default 0,
  en_acc_profit real not null default 0,
  en_pre_acc_profit real not null default 0,
  primary key (l_batch_serial_no, l_date, l_basecombi_id, vc_inter_code,
               vc_stockholder_id, c_position_flag, c_invest_type)
);
create index thisinstancestock_date on thisinstancestock (l_date, l_batch_serial_no);

-- Stocks a long hedging scheme is to buy, by report code and market.
create table tcl_longhedgestock (
  l_date integer not null,
  l_scheme_id integer not null,
  vc_report_code text not null,
  c_market_no text not null,
  l_hedge_amount integer not null default 0,
  l_unfinished_amount integer not null default 0,
  l_todaybuy_amount integer not null default 0,
  en_designed_cost real not null default 0,
  en_real_cost real not null default 0,
  en_virtualprofit real not null default 0,
  en_pre_virtualprofit real not null default 0,
  primary key (l_scheme_id, vc_report_code, c_market_no)
);

create table thiscl_longhedgestock (
  l_date integer not null,
  l_scheme_id integer not null,
  vc_report_code text not null,
  c_market_no text not null,
  l_hedge_amount integer not null default 0,
  l_unfinished_amount integer not null default 0,
  l_todaybuy_amount integer not null default 0,
  en_designed_cost real not null default 0,
  en_real_cost real not null default 0,
  en_virtualprofit real not null default 0,
  en_pre_virtualprofit real not null default 0,
  primary key (l_scheme_id, l_date, vc_report_code, c_market_no)
);

-- Views -------------------------------------------------------------------------

-- Asset units by day with their fund.
create view VASSETDAY as
  select d.l_date, u.l_fund_id, d.l_asset_id, u.vc_asset_name, d.en_current_cash,
         d.en_futures_balance, d.en_stock_asset,
         d.en_current_cash + d.en_futures_balance + d.en_stock_asset as en_total_asset
  from tassetday d
  join tasset u on u.l_asset_id = d.l_asset_id;

-- Catalog names of the module's fixed SQL.
create view user_tables as
  select upper(name) as table_name
  from sqlite_master
  where type = 'table' and name not like 'sqlite~_%' escape '~';

create view User_Tab_Partitions as
  select table_name, partition_name, high_value, position as partition_position
  from sg_partitions;

create view "v$instance" as
  select sqlite_version() as version;
