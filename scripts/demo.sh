#!/bin/sh
# Installs what is missing, builds optimised and runs the main road on a
# small embedded sample.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "built: $(ls build/release/bin 2>/dev/null | tr '\n' ' ')"

# csv2tzl: load an embedded CSV sample into a tazel file, print it back.
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
cat > "$demo/sample.csv" <<'CSV'
id,name,price,qty,sold
1,"Widget, large",19.99,3,true
2,Gadget,5.50,,false
3,"Thing ""X""",120.00,12,t
CSV
cat > "$demo/sample.conf" <<'CONF'
mode = csv
csv.header = 1
column = id int64, name cstr, price dec64, qty int32, sold bool
CONF
bin=build/release/bin
"$bin/csv2tzl" -c "$demo/sample.conf" -i "$demo/sample.csv" -o "$demo/sample.tzl"
echo "csv2tzl loaded $demo/sample.tzl ($(wc -c < "$demo/sample.tzl") bytes); printed back:"
"$bin/csv2tzl" -c "$demo/sample.conf" -r -i "$demo/sample.tzl" -o "$demo/sample.out"
cat "$demo/sample.out"
