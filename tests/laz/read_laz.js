// Decodes a LAZ file with laz-perf (the LASzip decoder compiled to
// WebAssembly, from npm) and compares every point record with those of a
// LAS file, for the C++ tests: prints "count N", "format F", "length L" and
// "equal N" (the records equal to the LAS file's), or the first record that
// differs with the field it differs in.
//
//   node read_laz.js FILE.laz FILE.las
'use strict';

const fs = require('fs');
const { createLazPerf } = require('laz-perf');

// Fields of a point format 6 record by their first byte; the rest are
// extra bytes.
const fields = [
  [0, 'X'], [4, 'Y'], [8, 'Z'], [12, 'Intensity'], [14, 'ReturnNumber/NumberOfReturns'],
  [15, 'Flags/ScannerChannel/ScanDirection/EdgeOfFlightLine'], [16, 'Classification'],
  [17, 'UserData'], [18, 'ScanAngle'], [20, 'PointSourceId'], [22, 'GpsTime'], [30, 'ExtraBytes'],
];
function field(offset) {
  let name = fields[0][1];
  for (const [start, n] of fields) if (offset >= start) name = n;
  return name;
}

async function main() {
  const [lazFile, lasFile] = process.argv.slice(2);
  if (!lazFile || !lasFile) throw new Error('usage: node read_laz.js FILE.laz FILE.las');
  const laz = fs.readFileSync(lazFile);
  const las = fs.readFileSync(lasFile);
  const lasOffset = las.readUInt32LE(96);
  const lasLength = las.readUInt16LE(105);

  const LazPerf = await createLazPerf();
  const filePtr = LazPerf._malloc(laz.length);
  LazPerf.HEAPU8.set(laz, filePtr);
  const reader = new LazPerf.LASZip();
  reader.open(filePtr, laz.length);
  const count = reader.getCount();
  const length = reader.getPointLength();
  const out = [`count ${count}`, `format ${reader.getPointFormat()}`, `length ${length}`];
  const pointPtr = LazPerf._malloc(length);
  let equal = 0;
  for (let i = 0; i < count; ++i) {
    reader.getPoint(pointPtr);
    const got = LazPerf.HEAPU8.subarray(pointPtr, pointPtr + length);
    const start = lasOffset + i * lasLength;
    const want = las.subarray(start, start + lasLength);
    let at = length === lasLength && want.length === lasLength ? -1 : 0;
    for (let k = 0; at < 0 && k < length; ++k) if (got[k] !== want[k]) at = k;
    if (at >= 0) {
      out.push(`differs point ${i} byte ${at} field ${field(at)}: ` +
               `laz ${Buffer.from(got).toString('hex')} las ${want.toString('hex')}`);
      break;
    }
    ++equal;
  }
  out.push(`equal ${equal}`);
  reader.delete();
  LazPerf._free(pointPtr);
  LazPerf._free(filePtr);
  process.stdout.write(out.join('\n') + '\n');
}

main().catch((e) => {
  process.stderr.write(`read_laz.js: ${e.message || e}\n`);
  process.exit(1);
});
