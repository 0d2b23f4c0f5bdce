// The table of recent utterance timings: the relay's entries turned into rows of
// cell texts. Values are seconds; a cell shows milliseconds only when the value
// is a number, and nothing else is ever read as one.
export const TIMING_COLUMNS = Object.freeze([
  'first_audio_at_relay',
  'asr_open',
  'first_partial',
  'first_commit',
  'segment_final',
  'segment_shown',
  'release',
  'final_transcript',
  'preview_sent',
  'card_ready',
  'inserted',
]);

export const SHOWN_ROWS = 20;
const ID_TAIL = 6;

// The last entries of the answered list, the latest first.
export function latestEntries(list) {
  if (!Array.isArray(list)) return [];
  return list.slice(-SHOWN_ROWS).reverse();
}

function shortId(id) {
  const text = typeof id === 'string' ? id : typeof id === 'number' ? String(id) : '';
  const points = Array.from(text);
  return points.length <= ID_TAIL ? text : points.slice(-ID_TAIL).join('');
}

export function timingCell(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  const ms = Math.round(value * 1000);
  return `${ms === 0 ? 0 : ms} ms`;
}

// One row: the short utterance id, then one cell per timing column.
export function timingRow(entry) {
  const record = entry !== null && typeof entry === 'object' && !Array.isArray(entry) ? entry : {};
  const own = (name) => (Object.hasOwn(record, name) ? record[name] : undefined);
  return [shortId(own('utt_id')), ...TIMING_COLUMNS.map((name) => timingCell(own(name)))];
}
