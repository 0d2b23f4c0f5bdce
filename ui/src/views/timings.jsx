// The recent utterance timings that the relay keeps, newest first. Loaded when
// the view starts and on every "timings-refresh"; the rows stay until an answer
// replaces them, and a failed load shows its own error text instead.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { timings } from '../frame/access.js';
import { useEvent } from '../frame/events.js';
import { TIMING_COLUMNS, latestEntries, timingRow } from './timing_rows.js';
import './timings.css';

const listenRefresh = (_event, handler) => timings.onRefresh(handler);

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

export function Timings({ text }) {
  const [rows, setRows] = useState(null);
  const [error, setError] = useState('');
  const loads = useRef({ asked: 0, gone: false });

  const load = () => {
    const asked = ++loads.current.asked;
    const current = () => !loads.current.gone && asked === loads.current.asked;
    timings.load().then(
      (answer) => {
        if (!current()) return;
        setRows(latestEntries(answer).map(timingRow));
        setError('');
      },
      (failure) => {
        if (current()) setError(errorText(failure));
      },
    );
  };

  useLayoutEffect(() => {
    load();
    return () => {
      loads.current.gone = true;
    };
  }, []);
  useEvent('timings-refresh', load, listenRefresh);

  let body;
  if (error) body = <p class="timings-error">{error}</p>;
  else if (rows === null) body = <p class="timings-note">{text.loading}</p>;
  else if (rows.length === 0) body = <p class="timings-note">{text.noUtterances}</p>;
  else {
    body = (
      <table>
        <thead>
          <tr>
            <th>{text.utterance}</th>
            {TIMING_COLUMNS.map((name) => (
              <th key={name}>{name}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((cells, index) => (
            <tr key={index}>
              {cells.map((cell, column) => (
                <td key={column}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  return <main class="timings">{body}</main>;
}
