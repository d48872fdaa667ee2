-- Drops every object of schema.sql and functions.sql (ifdb init --force), so that
-- they can be created afresh; objects of other names stay. The partitions of
-- tcl_quote go with it.
drop view if exists vassetday, user_tables, user_tab_partitions, "v$instance" cascade;
drop table if exists
  tsysteminfo, tmarkettradeday, tsysparameter, kxuserpassword,
  tfundinfo, toperator, tcombi, tasset,
  tassetday, tstockinfo, tfuturesinfo, tfuturedepositratio,
  tfeerate, tholdingdetail, thisstockinfo, thisfuturesinfo,
  tcl_quote, sg_partitions, tcl_hedgingmodel, tcl_hedgingscheme,
  thiscl_hedgingscheme, tinstancestock, thisinstancestock, tcl_longhedgestock,
  thiscl_longhedgestock
  cascade;
drop function if exists
  sf_init_date(),
  sf_parameter_number(text),
  sf_get_deposit_ratio(bigint, bigint, text, text, text),
  sf_avg_price(bigint, text, text, bigint),
  sf_fee_total(bigint, bigint, text, text, text, text, text, double precision,
               double precision, double precision, text, text, text),
  sf_fee_total(bigint, bigint, text, text, text, text, text, double precision,
               double precision, double precision, text, text, text, double precision,
               double precision, double precision, bigint, text)
  cascade;
