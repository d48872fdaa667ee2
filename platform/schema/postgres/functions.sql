-- The platform's database functions on PostgreSQL. sqlite_functions.cc computes the
-- same values on SQLite, and docs/database.md says what each one means. NULL
-- arguments never raise: a NULL key matches no row, a NULL amount counts 0.

-- The system date: l_init_date of tsysteminfo (NULL when the table is empty).
create or replace function sf_init_date() returns integer
language sql stable as $$
  select max(l_init_date) from tsysteminfo
$$;

-- A system parameter text read as a number, 0 when it is not one (as strtod would
-- not consume it whole).
create or replace function sf_parameter_number(p_text text) returns double precision
language sql immutable as $$
  select case
    when btrim(p_text) ~ '^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$'
      then btrim(p_text)::double precision
    else 0
  end
$$;

-- Margin ratio of a holding (a fraction). The holding's own stockholder row beats the
-- '-1' default, the smallest broker number wins among rows of one account; of a row
-- the larger of the buy and sell ratios counts, as no direction is given. Without a
-- row: system parameter 60213 (per cent) / 100; without it 0. Fund, combination and
-- investment type identify the holding and do not change the ratio.
create or replace function sf_get_deposit_ratio(p_fund_id bigint, p_basecombi_id bigint,
                                                p_invest_type text, p_inter_code text,
                                                p_stockholder_id text)
returns double precision
language plpgsql stable as $$
declare
  v_ratio double precision;
begin
  select greatest(coalesce(r.en_ratio, 0), coalesce(r.en_sale_ratio, 0)) into v_ratio
  from tfuturedepositratio r
  where r.vc_inter_code = p_inter_code
    and (r.vc_stockholder_id = '-1' or r.vc_stockholder_id = p_stockholder_id)
  order by case when r.vc_stockholder_id = p_stockholder_id then 0 else 1 end,
           r.vc_broker_no collate "C"
  limit 1;
  if found then
    return v_ratio;
  end if;
  select sf_parameter_number(t.vc_value) / 100 into v_ratio
  from tsysparameter t where t.l_serial_no = 60213;
  return coalesce(v_ratio, 0);
end
$$;

-- Money value of one contract at the day's price: the settlement price (on the
-- exchange the volume-weighted average of the last trading hour; the latest price
-- while it is 0) times the multiple. The current tables answer for their own date,
-- the history tables for any other; 0 when the contract has no row for the date.
-- Fund and investment type identify the holding and do not change the price.
create or replace function sf_avg_price(p_fund_id bigint, p_inter_code text,
                                        p_invest_type text, p_date bigint)
returns double precision
language plpgsql stable as $$
declare
  v_price double precision;
  v_last double precision;
  v_multiple bigint;
begin
  select f.en_price, s.en_last_price, f.l_multiple into v_price, v_last, v_multiple
  from tfuturesinfo f
  left join tstockinfo s on s.vc_inter_code = f.vc_inter_code
  where f.vc_inter_code = p_inter_code and f.l_date = p_date;
  if not found then
    select f.en_price, s.en_last_price, f.l_multiple into v_price, v_last, v_multiple
    from thisfuturesinfo f
    left join thisstockinfo s on s.vc_inter_code = f.vc_inter_code and s.l_date = f.l_date
    where f.vc_inter_code = p_inter_code and f.l_date = p_date;
    if not found then
      return 0;
    end if;
  end if;
  if coalesce(v_price, 0) = 0 then
    v_price := coalesce(v_last, 0);
  end if;
  return v_price * coalesce(v_multiple, 1);
end
$$;

-- Total fee of a trade: traded value x (commission + stamp tax + transfer ratio) +
-- amount x fee per unit, from the tfeerate row of the market, stock type and
-- direction; the fund's own row beats the -1 default, then the security's own row
-- beats the '-1' default. 0 without a row. Combination, stockholder, seat, business
-- class and entrust type are accepted as the platform passes them and do not change
-- the fee.
create or replace function sf_fee_total(p_fund_id bigint, p_combi_id bigint,
                                        p_market_no text, p_stockholder_id text,
                                        p_seat_no text, p_stock_type text,
                                        p_inter_code text, p_amount double precision,
                                        p_price double precision,
                                        p_balance double precision,
                                        p_business_class text, p_entrust_type text,
                                        p_direction text)
returns double precision
language plpgsql stable as $$
declare
  v_fee double precision;
begin
  select (coalesce(f.en_commission_ratio, 0) + coalesce(f.en_stamp_ratio, 0)
          + coalesce(f.en_transfer_ratio, 0)) * coalesce(p_balance, 0)
         + coalesce(f.en_fee_per_unit, 0) * coalesce(p_amount, 0)
    into v_fee
  from tfeerate f
  where f.c_market_no = p_market_no and f.c_stock_type = p_stock_type
    and f.c_entrust_direction = p_direction
    and (f.l_fund_id = p_fund_id or f.l_fund_id = -1)
    and (f.vc_inter_code = p_inter_code or f.vc_inter_code = '-1')
  order by case when f.l_fund_id = p_fund_id then 0 else 1 end,
           case when f.vc_inter_code = p_inter_code then 0 else 1 end
  limit 1;
  return coalesce(v_fee, 0);
end
$$;

-- The futures form: five more arguments (three amounts, the contract's kind number
-- and a flag) that the rates do not depend on; the fee is that of the short form.
create or replace function sf_fee_total(p_fund_id bigint, p_combi_id bigint,
                                        p_market_no text, p_stockholder_id text,
                                        p_seat_no text, p_stock_type text,
                                        p_inter_code text, p_amount double precision,
                                        p_price double precision,
                                        p_balance double precision,
                                        p_business_class text, p_entrust_type text,
                                        p_direction text, p_extra1 double precision,
                                        p_extra2 double precision,
                                        p_extra3 double precision, p_kind_no bigint,
                                        p_flag text)
returns double precision
language sql stable as $$
  select sf_fee_total(p_fund_id, p_combi_id, p_market_no, p_stockholder_id, p_seat_no,
                      p_stock_type, p_inter_code, p_amount, p_price, p_balance,
                      p_business_class, p_entrust_type, p_direction)
$$;
