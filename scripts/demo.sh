#!/bin/sh
# The main road on a small embedded sample: install what is missing, build
# optimised, load a CSV extract with csv2tzl, show it with tzl2csv (quoted
# text, nulls as (null)), start hutchd on a fresh data
# directory, upload the file, list the store, scan it with and without a
# pruning condition, ask for totals and a sample, and stop the daemon.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
bin="$top/build/release/bin"
PATH="$bin:$PATH"   # hutchd finds tzlsamp through PATH
export PATH

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

cat > "$work/sales.csv" <<'CSV'
id,region,item,qty,price
1,north,"bolts, steel",120,0.35
2,south,washers,80,0.05
3,north,"nuts ""hex""",200,0.12
4,east,,15,4.50
5,west,hinges,40,2.25
6,south,brackets,,1.80
7,east,screws,500,0.02
8,north,hinges,25,2.30
CSV
cat > "$work/sales.conf" <<'CONF'
mode = csv
csv.header = 1
column = id int32, region cstr, item cstr, qty int64, price double
CONF

echo "== csv2tzl: load sales.csv"
csv2tzl -c "$work/sales.conf" -i "$work/sales.csv" -o "$work/sales.tzl"
tzlstat "$work/sales.tzl"
echo "== tzl2csv: the loaded rows (text quoted where needed, nulls as (null), doubles to 20 digits)"
tzl2csv "$work/sales.tzl"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/data"
echo "port = $port" > "$work/data/hutchd.conf"
hutchd -n -D "$work/data" 2>"$work/hutchd.log" &
pid=$!
url="http://127.0.0.1:$port/v1"
i=0
until curl -s -o /dev/null "$url"; do
    i=$((i + 1)); [ $i -lt 50 ] || { echo "hutchd did not start"; cat "$work/hutchd.log"; exit 1; }
    sleep 0.1
done

echo "== PUT /v1/shop/public/sales/2026-12.tzl"
curl -sS -T "$work/sales.tzl" "$url/shop/public/sales/2026-12.tzl"; echo
echo "== GET /v1";                        curl -sS "$url"; echo
echo "== GET /v1/shop/public/sales";      curl -sS "$url/shop/public/sales"
echo "== GET /v1/shop/public/sales/2026-12.tzl"; curl -sS "$url/shop/public/sales/2026-12.tzl"; echo
echo "== POST scan: id, item, price where price > 2 (row groups kept whole)"
python3 scripts/demo_client.py "$port" /v1/shop/public/sales \
    '{"column": ["id", "item", "price"], "condition": [["price", ">", "2"]]}'
echo "== POST scan: where price > 100 (pruned by statistics: nothing read)"
python3 scripts/demo_client.py "$port" /v1/shop/public/sales \
    '{"column": ["id", "price"], "condition": [["price", ">", "100"]]}'
echo "== POST count-only scan"
python3 scripts/demo_client.py "$port" /v1/shop/public/sales '{}'
echo "== POST meta: total rows, row groups"
python3 scripts/demo_client.py "$port" /v1/shop/public/sales '{"command": ["meta"]}'
echo "== POST sample of 3 rows (columns: id | region | item | qty | price)"
python3 scripts/demo_client.py "$port" /v1/shop/public/sales '{"command": ["sample", "3"]}'
echo "== DELETE /v1/shop"
curl -sS -X DELETE "$url/shop"; echo
curl -sS "$url"; echo
echo "demo done"
