// The product wordmark at the start of a page column; the white drawing under a
// dark system colour scheme.
export function Wordmark() {
  return (
    <picture class="pairing-wordmark">
      <source srcset="/zuli-wordmark-white.svg" media="(prefers-color-scheme: dark)" />
      <img src="/zuli-wordmark.svg" alt="Zuli" width="88" />
    </picture>
  );
}
