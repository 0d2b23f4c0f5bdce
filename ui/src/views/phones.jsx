// The phones approved for remote access, each with its approval date and a
// Remove button. The list is loaded when the view starts and again whenever the
// desktop says it changed or the window is shown.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { phones } from '../frame/access.js';
import { useEvent } from '../frame/events.js';
import { fill } from '../frame/fill.js';
import { approvalDate } from './approval_date.js';
import './pairing.css';
import './phones.css';

const textOf = (value) => (typeof value === 'string' ? value : '');

// The answered list as rows; anything but a list is no phones.
function rowsOf(answer) {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((item) => item !== null && typeof item === 'object')
    .map((item) => ({ phoneId: textOf(item.phone_id), name: textOf(item.name), approvedAt: item.approved_at }));
}

export function Phones({ lang, text }) {
  const [list, setList] = useState([]);
  const [failed, setFailed] = useState(false);
  // Only the answer to the latest load is taken.
  const loads = useRef({ asked: 0, gone: false });

  const load = () => {
    const asked = ++loads.current.asked;
    const take = (rows) => {
      if (!loads.current.gone && asked === loads.current.asked) setList(rows);
    };
    phones.list().then(
      (answer) => take(rowsOf(answer)),
      () => take([]),
    );
  };

  useLayoutEffect(() => {
    load();
    return () => {
      loads.current.gone = true;
    };
  }, []);
  useEvent('away-phones-changed', load, phones.on);
  useEvent('phones-shown', load, phones.on);

  const remove = (phoneId) => {
    phones.remove(phoneId).then(
      () => {
        if (loads.current.gone) return;
        setFailed(false);
        load();
      },
      () => {
        if (!loads.current.gone) setFailed(true);
      },
    );
  };

  return (
    <main class="pairing phones">
      <h1>{text.phonesTitle}</h1>
      {list.length === 0 ? (
        <>
          <p class="pairing-lead">{text.phonesEmpty}</p>
          <p class="pairing-footer">{text.phonesHowTo}</p>
        </>
      ) : (
        <ul class="phones-list">
          {list.map((phone, index) => (
            <li key={index}>
              <div class="phones-text">
                <b class="phones-name" dir="auto">
                  {phone.name}
                </b>
                <span class="phones-date">{fill(text.approvedOn, { date: approvalDate(phone.approvedAt, lang) })}</span>
              </div>
              <button type="button" class="btn btn-secondary" onClick={() => remove(phone.phoneId)}>
                {text.phoneRemove}
              </button>
            </li>
          ))}
        </ul>
      )}
      {failed && (
        <p class="pairing-error" role="alert">
          {text.phoneRemoveFailed}
        </p>
      )}
    </main>
  );
}
