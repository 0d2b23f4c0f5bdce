// Word rules of the review card: what a word is, which punctuation sits at its
// edges, when two words are the same, and which word pairs may be remembered.

export const MAX_WORD_CODE_POINTS = 50; // longest heard or meant word that may be remembered
export const MAX_ASKS = 3; // remember-questions offered after one free edit

const EDGE_PUNCTUATION = new Set([...`.,!?;:"'\u201c\u201d\u2018\u2019()[]{}<>`]);

// The word's leading and trailing runs of edge punctuation removed.
export function stripEdgePunctuation(word) {
  let start = 0;
  let end = word.length;
  while (start < end && EDGE_PUNCTUATION.has(word[start])) start++;
  while (end > start && EDGE_PUNCTUATION.has(word[end - 1])) end--;
  return word.slice(start, end);
}

function normalWord(word) {
  return stripEdgePunctuation(word.trim()).trim().toLowerCase();
}

export function sameWord(a, b) {
  return normalWord(a) === normalWord(b);
}

export function codePointLength(text) {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function canRemember(heard, meant) {
  const h = heard.trim();
  const m = meant.trim();
  return (
    h !== '' &&
    m !== '' &&
    codePointLength(h) <= MAX_WORD_CODE_POINTS &&
    codePointLength(m) <= MAX_WORD_CODE_POINTS &&
    h !== m
  );
}

// The maximal runs of non-whitespace characters.
export function splitWords(text) {
  return text.split(/\s+/).filter((w) => w !== '');
}

// The one-word-for-one-word changes between two texts, in order, as
// {heard: old word, meant: new word} with edge punctuation stripped. Words are
// matched along a longest common subsequence; a gap between matches that holds
// exactly one old and one new word is a candidate.
export function wordDiffPairs(oldText, newText) {
  const a = splitWords(oldText);
  const b = splitWords(newText);
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // lcs[i * width + j]: longest common subsequence of a[i..] and b[j..]
  const lcs = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * width + j] =
        a[i] === b[j]
          ? lcs[(i + 1) * width + j + 1] + 1
          : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  const at = (i, j) => lcs[i * width + j];

  const pairs = [];
  let gapOld = [];
  let gapNew = [];
  const closeGap = () => {
    if (gapOld.length === 1 && gapNew.length === 1) {
      const heard = stripEdgePunctuation(gapOld[0]);
      const meant = stripEdgePunctuation(gapNew[0]);
      if (canRemember(heard, meant)) pairs.push({ heard, meant });
    }
    gapOld = [];
    gapNew = [];
  };

  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j] && at(i, j) === at(i + 1, j + 1) + 1) {
      closeGap();
      i++;
      j++;
    } else if (j >= m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
      gapOld.push(a[i]);
      i++;
    } else {
      gapNew.push(b[j]);
      j++;
    }
  }
  closeGap();
  return pairs;
}
