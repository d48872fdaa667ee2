#!/usr/bin/python3
"""Recomputes a backtest's answer from the definitions of docs/service.md ("Backtest").

    backtest_check.py PORT REQUEST.json ANSWER.json DBNAME USER PASSWORD

Everything is fetched again here, not taken from the answer: the calendar, the stocks'
closes and the futures quotes from the database (sqlite3, or psql for a postgresql://
name), the contract of the kind on each day by the switch-day rule, and the module's
answers (calc_position, hedging_regression, select_contract) from the server at PORT.
From those the dates, positions, hedged values and figures are computed and compared
with the answer: reals to a relative 1e-9 (the same doubles, summed in another order at
most), integers and texts exactly. It also checks that calc_position's beta against the
futures over a window is cov(p, f)/var(f) of the answer's futures series and the
regression's yields, within what the six decimals the module prints allow. Exit status 1 on any
difference, listing them."""
import calendar as cal
import json
import math
import os
import sqlite3
import subprocess
import sys
import urllib.request

port, request_file, answer_file, dbname, user, password = sys.argv[1:7]
request = json.load(open(request_file, encoding="utf-8"))
answer = json.load(open(answer_file, encoding="utf-8"))
problems = []


def query(sql):
    if dbname.startswith("sqlite:"):
        db = sqlite3.connect("file:" + dbname[len("sqlite:"):] + "?mode=ro", uri=True)
        rows = [[None if v is None else str(v) for v in row] for row in db.execute(sql)]
        db.close()
        return rows
    url = dbname.replace("postgresql://", "postgresql://" + user + "@", 1)
    out = subprocess.run(["psql", url, "-At", "-F", "\t", "-c", sql], check=True, capture_output=True,
                         text=True, env=dict(os.environ, PGPASSWORD=password)).stdout
    return [line.split("\t") for line in out.splitlines() if line]


def post(function, body):
    req = urllib.request.Request("http://127.0.0.1:%s/v1/functions/%s" % (port, function),
                                 data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req) as r:
        return json.load(r)


def close(a, b, what):
    if a is None or b is None:
        if a is not b:
            problems.append("%s: %r, recomputed %r" % (what, a, b))
        return
    if not math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12):
        problems.append("%s: %r, recomputed %r" % (what, a, b))


def same(a, b, what):
    if a != b:
        problems.append("%s: %r, recomputed %r" % (what, a, b))


def mean(x):
    return sum(x) / len(x) if x else 0.0


def var(x):
    if len(x) < 2:
        return 0.0
    m = mean(x)
    return sum((v - m) ** 2 for v in x) / (len(x) - 1)


def beta(p, f):
    if len(p) < 2:
        return 0.0
    mp, mf = mean(p), mean(f)
    c = sum((a - mp) * (b - mf) for a, b in zip(p, f)) / (len(p) - 1)
    v = var(f)
    return 0.0 if v == 0 else c / v


def quantile7(x, p):
    x = sorted(x)
    if not x:
        return 0.0
    h = p * (len(x) - 1)
    lo = math.floor(h)
    return x[-1] if lo + 1 >= len(x) else x[lo] + (h - lo) * (x[lo + 1] - x[lo])


# ---- the calendar, the dates, the windows ------------------------------------------
days = [int(r[0]) for r in query("select l_date from tmarkettradeday where vc_tradeday_type = '00' "
                                 "and c_trade_flag = '1' order by l_date")]
L, H, kind = request["lookback"], request["holding"], request["future"]
before = request.get("beforedays", 0)
period = [i for i, d in enumerate(days) if request["fromdate"] <= d <= request["todate"]]
dates = period[0:len(period) - 1:H]
last = period[-1]
index = request["index"]
prefix = {"000300SS": "IF", "000905SS": "IC", "399905SZ": "IC", "000016SS": "IH"}[index]
multiple = int(query("select l_multiple from tfuturesinfo where vc_target_code = '%s' limit 1" % index)[0][0])
current = query("select vc_inter_code from tfuturesinfo where vc_target_code = '%s' and l_kind_no = %d"
                % (index, kind + 1))[0][0]


def switch_day(year, month):
    first_friday = 1 + (cal.FRIDAY - cal.weekday(year, month, 1)) % 7
    settle = year * 10000 + month * 100 + first_friday + 14
    on = next(d for d in days if d >= settle)
    if kind == 0 and before > 0:
        earlier = [d for d in days if d < on]
        on = earlier[max(0, len(earlier) - before)]
    return on


def contract_on(date):
    year, month = date // 10000, date // 100 % 100
    if switch_day(year, month) < date:
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    n = year * 12 + month - 1  # months counted from year 0
    if kind == 1:
        n += 1
    elif kind >= 2:
        q = n + 2
        while (q % 12 + 1) % 3 != 0:
            q += 1
        n = q + (3 if kind == 3 else 0)
    return "%s%02d%02dZJ" % (prefix, (n // 12) % 100, n % 12 + 1)


# ---- the futures leg -----------------------------------------------------------------
quotes = {}
for d, code, yc, c in query("select l_date, vc_inter_code, en_yesterday_close_price, en_close_price from "
                            "tcl_quote where c_stock_type = 'R' and l_date >= %d and l_date <= %d"
                            % (days[dates[0]], days[last])):
    if not (float(yc or 0) == 0 and float(c or 0) == 0):
        quotes[(int(d), code)] = (float(yc or 0), float(c or 0))
futures = {}
for i in range(dates[0], last + 1):
    d = days[i]
    code = contract_on(d)
    q = quotes.get((d, code))
    if q is None:
        rows = query("select a.en_yesterday_close_price, a.en_last_price, b.en_price, b.en_pre_price from "
                     "thisstockinfo a join thisfuturesinfo b on a.vc_inter_code = b.vc_inter_code and "
                     "a.l_date = b.l_date where a.l_date = %d and a.vc_inter_code = '%s'" % (d, code))
        if rows and float(rows[0][2]) != 0 and float(rows[0][3]) != 0:
            q = (float(rows[0][0]), float(rows[0][1]))
    y = None if q is None else (0.0 if q[0] == 0 else (q[1] - q[0]) / q[0])
    futures[d] = {"contract": code, "previous": None if q is None else q[0], "close": None if q is None else q[1],
                  "yield": y}
same([f["date"] for f in answer["futures"]], sorted(futures), "the futures days")
for f in answer["futures"]:
    mine = futures.get(f["date"])
    if mine is None:
        continue
    same(f["contract"], mine["contract"], "contract on %d" % f["date"])
    close(f["previousClose"], mine["previous"], "previous close on %d" % f["date"])
    close(f["close"], mine["close"], "close on %d" % f["date"])
    close(f["yield"], mine["yield"], "futures yield on %d" % f["date"])

# ---- the module's answers and the positions ------------------------------------------
codes = sorted({s["code"] for s in request["stocks"]})
stocks = request["stocks"]
periods = []
for k, at in enumerate(dates):
    end = dates[k + 1] if k + 1 < len(dates) else last
    t = days[at]
    marks = ", ".join("'%s'" % c for c in codes)
    price = {c: float(p) for c, p in query("select vc_inter_code, en_close_price from tcl_quote where l_date = %d "
                                           "and vc_inter_code in (%s)" % (t, marks)) if p and float(p) != 0}
    for c, p in query("select vc_inter_code, en_last_price from thisstockinfo where l_date = %d and "
                      "vc_inter_code in (%s)" % (t, marks)):
        if c not in price and p and float(p) != 0:
            price[c] = float(p)
    value = 0.0
    for s in stocks:
        value += s["amount"] * price[s["code"]]
    priced = [{"code": s["code"], "amount": s["amount"], "price": price[s["code"]]} for s in stocks]
    window = (days[at - L], days[at - 1])
    position = post("calc_position", {"fromdate": window[0], "todate": window[1], "useFutureTrackFlag": 1,
                                      "future": kind, "futureInterCode": current, "beta": 1, "A": 3, "alpha": 0.95,
                                      "index": index, "beforedays": before, "stocks": priced})
    assert position["outcome"]["code"] == 0, position["outcome"]
    regression = post("hedging_regression", {"fromdate": days[at + 1], "todate": days[end], "index": index,
                                             "stocks": [{"code": s["code"], "amount": s["amount"]} for s in stocks]})
    assert regression["outcome"]["code"] == 0, regression["outcome"]
    combi = {r["date"]: r["combi"] for r in regression["result"]["regression"]["yield"]}
    held = [days[i] for i in range(at + 1, end + 1)]
    periods.append({"date": t, "window": window, "holding": (held[0], held[-1]), "value": value,
                    "contract": futures[t]["contract"], "price": futures[t]["close"],
                    "models": {p["algorithm"]: p for p in position["result"]["positionset"]["position"]},
                    "days": [(d, combi[d], futures[d]) for d in held], "priced": priced})
    if k == 0:
        fees = post("select_contract", {"fromdate": window[0], "todate": window[1], "index": index,
                                        "enddate": days[last], "amount": 1, "stocks": priced})
        first = fees["result"]["contracts"]["contract"][0]
        fee_ratio = first["tradef"] / (first["price"] * multiple)
close(answer["feeRatio"], fee_ratio, "fee ratio")
same(answer["multiple"], multiple, "multiple")

stock_all = [y for p in periods for _, y, _ in p["days"]]
future_all = [f["yield"] for p in periods for _, _, f in p["days"]]
full = beta(stock_all, future_all)
models = []
for p in periods:
    for name in p["models"]:
        if name not in models:
            models.append(name)
strategies = [("none", lambda p: 0.0), ("one_to_one", lambda p: 1.0), ("full_window_beta", lambda p: full)]
strategies += [(m, lambda p, m=m: p["models"][m]["hedratio"] if m in p["models"] and p["models"][m]["hedratio"] != 0
                else None) for m in models]

same([d["date"] for d in answer["dates"]], [p["date"] for p in periods], "the rebalancing dates")
by_name = {s["name"]: s for s in answer["strategies"]}
same(list(by_name), [n for n, _ in strategies], "the strategies")
for k, p in enumerate(periods):
    d = answer["dates"][k]
    same((d["window"]["fromdate"], d["window"]["todate"]), p["window"], "window of %d" % p["date"])
    same((d["holding"]["fromdate"], d["holding"]["todate"]), p["holding"], "holding of %d" % p["date"])
    close(d["value"], p["value"], "value on %d" % p["date"])
    same(d["contract"], p["contract"], "contract on %d" % p["date"])
    close(d["price"], p["price"], "price on %d" % p["date"])
    same(d["failures"], [], "failures on %d" % p["date"])

for name, ratio_of in strategies:
    got = by_name.get(name)
    if got is None:
        continue
    stock = periods[0]["value"]
    worth = stock
    values, yields, curve = [worth], [], [(periods[0]["date"], worth)]
    contract = None
    held_before = 0
    turnover = rolls = 0
    fees_paid = 0.0
    in_sample = []
    for k, p in enumerate(periods):
        ratio = ratio_of(p)
        position = next(x for x in answer["dates"][k]["positions"] if x["name"] == name)
        if ratio is None:
            n, exact = 0, None
        else:
            exact = ratio * p["value"] / (p["price"] * multiple)
            n = math.floor(exact + 0.5)
            if name in p["models"]:
                in_sample.append(p["models"][name]["hei"])
        close(position["ratio"], ratio, "%s ratio on %d" % (name, p["date"]))
        close(position["exact"], exact, "%s exact contracts on %d" % (name, p["date"]))
        same(position["contracts"], n, "%s contracts on %d" % (name, p["date"]))
        turnover += abs(n - held_before)
        held_before = n
        contract = p["contract"]
        for day, r, f in p["days"]:
            fee = 0.0
            if f["contract"] != contract and n != 0:
                fee = abs(n) * multiple * f["previous"] * fee_ratio
                rolls += 1
                fees_paid += fee
            contract = f["contract"]
            gain = stock * r - n * multiple * f["previous"] * f["yield"] - fee
            yields.append(gain / worth)
            worth += gain
            stock *= 1 + r
            values.append(worth)
            curve.append((day, worth))
    fig = got["figures"]
    same(fig["days"], len(yields), name + " days")
    close(fig["varianceReduction"], 1 - var(yields) / var(stock_all), name + " variance reduction")
    close(fig["inSample"], mean(in_sample) if in_sample else None, name + " in-sample")
    close(fig["mean"], mean(yields), name + " mean")
    close(fig["volatility"], math.sqrt(var(yields)), name + " volatility")
    q = quantile7(yields, 0.05)
    close(fig["var95"], -q, name + " VaR")
    close(fig["cvar95"], -mean([y for y in yields if y <= q]), name + " CVaR")
    peak, drawdown = values[0], 0.0
    for v in values:
        peak = max(peak, v)
        drawdown = max(drawdown, 1 - v / peak)
    close(fig["maxDrawdown"], drawdown, name + " drawdown")
    same(fig["turnover"], turnover, name + " turnover")
    same(fig["rolls"], rolls, name + " rolls")
    close(fig["fees"], fees_paid, name + " fees")
    close(fig["finalValue"], worth, name + " final value")
    same([c["date"] for c in got["curve"]], [c[0] for c in curve], name + " curve dates")
    for c, mine in zip(got["curve"], curve):
        close(c["value"], mine[1], "%s value on %d" % (name, mine[0]))
    if name == "full_window_beta":
        close(got["ratio"], full, "the full window's beta")

# ---- the module's futures series is the host's ---------------------------------------
for p in periods[:3]:
    window = p["holding"]
    position = post("calc_position", {"fromdate": window[0], "todate": window[1], "useFutureTrackFlag": 1,
                                      "future": kind, "futureInterCode": current, "beta": 1, "A": 3, "alpha": 0.95,
                                      "index": index, "beforedays": before, "stocks": p["priced"]})
    module_beta = position["result"]["positionset"]["position"][0]["beta"]
    host = {f["date"]: f["yield"] for f in answer["futures"]}
    f = [host[d] for d, _, _ in p["days"]]
    mine = beta([r for _, r, _ in p["days"]], f)
    # The regression prints the yields to six decimals: each off by at most 5e-7 moves
    # the beta by at most 5e-7 Σ|f − f̄| / Σ(f − f̄)²; the module's beta is printed to six
    # decimals as well. A day of another contract would move it by far more.
    mf = mean(f)
    bound = 5e-7 * sum(abs(v - mf) for v in f) / sum((v - mf) ** 2 for v in f) + 5e-7
    if abs(mine - module_beta) > bound:
        problems.append("beta against the futures over %s: the module %r, from the host's series %r (bound %g)"
                        % (window, module_beta, mine, bound))

for line in problems:
    print(line)
print("%d dates, %d strategies, %d holding days: %d differences" % (len(periods), len(strategies),
                                                                     len(stock_all), len(problems)))
sys.exit(1 if problems else 0)
