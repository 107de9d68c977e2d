// Prints a LAS file as the copc package reads it, for the C++ tests to
// compare with what they wrote: one "name value..." line per header field,
// a line per variable length record, the WKT, the extra-bytes fields and one
// "point" line per point record. Numbers are JavaScript's shortest exact
// form, so the tests read back the very doubles.
//
//   node read_las.js FILE
'use strict';

const fs = require('fs');
const { Las } = require('copc');

function number(v) {
  return typeof v === 'bigint' ? v.toString() : String(v);
}

async function main() {
  const file = process.argv[2];
  if (!file) throw new Error('usage: node read_las.js FILE');
  const bytes = fs.readFileSync(file);
  const buffer = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const getter = async (begin, end) => buffer.subarray(begin, end);

  const header = Las.Header.parse(buffer.subarray(0, Las.Constants.minHeaderLength));
  const dv = new DataView(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  const out = [];
  out.push(`file_size ${buffer.byteLength}`);
  for (const key of [
    'fileSignature', 'fileSourceId', 'globalEncoding', 'majorVersion', 'minorVersion',
    'headerLength', 'pointDataOffset', 'vlrCount', 'pointDataRecordFormat',
    'pointDataRecordLength', 'pointCount', 'fileCreationDayOfYear', 'fileCreationYear',
    'evlrCount', 'evlrOffset', 'waveformDataOffset',
  ]) {
    out.push(`${key} ${number(header[key])}`);
  }
  out.push(`systemIdentifier ${JSON.stringify(header.systemIdentifier)}`);
  out.push(`generatingSoftware ${JSON.stringify(header.generatingSoftware)}`);
  out.push(`pointCountByReturn ${header.pointCountByReturn.map(number).join(' ')}`);
  // The reader gives the 1.4 counts only; the legacy ones are read here.
  const legacy = [];
  for (let k = 0; k < 6; ++k) legacy.push(dv.getUint32(107 + 4 * k, true));
  out.push(`legacyCounts ${legacy.join(' ')}`);
  out.push(`scale ${header.scale.map(number).join(' ')}`);
  out.push(`offset ${header.offset.map(number).join(' ')}`);
  out.push(`min ${header.min.map(number).join(' ')}`);
  out.push(`max ${header.max.map(number).join(' ')}`);

  const vlrs = await Las.Vlr.walk(getter, header);
  let eb = [];
  for (const v of vlrs) {
    out.push(`vlr ${JSON.stringify(v.userId)} ${v.recordId} ${v.contentLength} ` +
             `${v.contentOffset} ${JSON.stringify(v.description)}`);
    const content = await Las.Vlr.fetch(getter, v);
    if (v.userId === 'LASF_Projection' && v.recordId === 2112) {
      const zero = content.indexOf(0);
      out.push(`wkt_terminated ${zero === content.length - 1 ? 1 : 0}`);
      out.push(`wkt ${Buffer.from(content.subarray(0, zero < 0 ? content.length : zero)).toString('latin1')}`);
    }
    if (v.userId === 'LASF_Spec' && v.recordId === 4) {
      eb = Las.ExtraBytes.parse(content);
      for (const e of eb) out.push(`extra ${JSON.stringify(e.name)} ${e.type} ${e.length}`);
    }
  }

  const count = Number(header.pointCount);
  const start = header.pointDataOffset;
  const end = start + count * header.pointDataRecordLength;
  if (end > buffer.byteLength) {
    throw new Error(`header claims ${count} points, the file ends at ${buffer.byteLength}`);
  }
  const view = Las.View.create(buffer.subarray(start, end), header, eb);
  const names = [
    'X', 'Y', 'Z', 'Intensity', 'ReturnNumber', 'NumberOfReturns', 'Synthetic', 'KeyPoint',
    'Withheld', 'Overlap', 'ScannerChannel', 'ScanDirectionFlag', 'EdgeOfFlightLine',
    'Classification', 'UserData', 'ScanAngle', 'PointSourceId', 'GpsTime',
    ...eb.map((e) => e.name),
  ];
  out.push(`columns ${names.join(' ')}`);
  const getters = names.map((n) => view.getter(n));
  for (let i = 0; i < view.pointCount; ++i) {
    out.push(`point ${getters.map((g) => number(g(i))).join(' ')}`);
  }
  process.stdout.write(out.join('\n') + '\n');
}

main().catch((e) => {
  process.stderr.write(`read_las.js: ${e.message}\n`);
  process.exit(1);
});
