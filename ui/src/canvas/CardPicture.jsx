// A picture shown small in a card: the thumbnail of a local picture (`useThumbnail`), or the
// address of a result as it is. While the thumbnail is made the card keeps a placeholder of the
// usual picture's shape in its place, so that the card does not jump when it comes.

import { pictureUrl } from "./safeMedia.js";
import { useThumbnail } from "./thumbnails.js";

export function CardPicture({ url, alt }) {
    const thumbnail = useThumbnail(url);
    if (!url) return null;
    // The thumbnail is made in the page; checked all the same, as every address a picture takes.
    const shown = pictureUrl(thumbnail);
    return shown ? <img src={shown} alt={alt} /> : <span className="picture-pending" />;
}
