// A coupon's QR code drawn from its modules, with a 4-module quiet zone.
export function qrPath(modules: string[]): string {
  const parts: string[] = [];
  modules.forEach((row, y) => {
    for (let x = 0; x < row.length; x++) if (row[x] === "1") parts.push(`M${x + 4} ${y + 4}h1v1h-1z`);
  });
  return parts.join("");
}

export function CouponQrCode({ modules, size = 180 }: { modules: string[]; size?: number }) {
  const n = modules.length;
  if (n === 0) return null;
  const box = n + 8;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${box} ${box}`} shapeRendering="crispEdges" role="img" aria-label="QR">
      <rect x={0} y={0} width={box} height={box} fill="#fff" />
      <path d={qrPath(modules)} fill="#000" />
    </svg>
  );
}
